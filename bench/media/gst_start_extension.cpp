// A web-process extension for the bare window that starts GStreamer where the shell could, as
// VEXA_BENCH_GST_START says: "main" at the extension's start, on the web process's main thread
// before the page exists; "thread" at the same moment on a thread of its own.
#include <gmodule.h>
#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include <string_view>
#include <thread>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  const char* where = g_getenv("VEXA_BENCH_GST_START");
  if (!where) return;
  if (std::string_view(where) == "main") gst_init_check(nullptr, nullptr, nullptr);
  else if (std::string_view(where) == "thread") std::thread([] { gst_init_check(nullptr, nullptr, nullptr); }).detach();
}
