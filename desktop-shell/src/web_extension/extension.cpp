// The shell's web-process extension: lets the page's media elements play the asset table's
// entries ("vexa" addresses), which GStreamer has no source for. It is the only code of ours
// that runs inside WebKit's processes, and it hands the page nothing: it adds a GStreamer source
// element that reads entries through a private channel to the UI process.
//
// It also starts GStreamer, on a thread of its own, as soon as the web process loads it: this
// WebKit ends the web process when the page's first media use comes before anything initialised
// GStreamer (see framework/page_media.cpp), and gst_init costs 40-50 ms (seconds when the
// registry has to be rebuilt), which the page's main thread should not wait for. The web process
// starts well before the page's first script, so GStreamer is normally ready by then; WebKit's
// own gst_init_check waits on GStreamer's init lock until it is.
//
// The source element is loaded by that same gst_init (--gst-plugin-load), under GStreamer's init
// lock, so no media element can look for it first. Nothing goes on GStreamer's plugin path: the
// user's registry (~/.cache/gstreamer-1.0) then holds the same plugins for this web process as
// for every other GStreamer program, and neither side rewrites it for the other.
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <gst/gst.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <string>
#include <thread>

#include "media_wire/media_channel.hpp"
#include "web_extension/channel_client.hpp"
#include "web_extension/media_source.hpp"

#pragma weak webkit_user_message_new
#pragma weak webkit_user_message_get_fd_list
#pragma weak webkit_web_extension_send_message_to_context
#pragma weak webkit_web_extension_send_message_to_context_finish

namespace {

using namespace vexa::media_channel;

void say_unavailable(const char* why) {
  std::fprintf(stderr, "vexa-studio: media elements cannot play vexa:// addresses: %s\n", why);
  client_give_up();
}

// `value` put first in a list variable, kept once.
void prepend_to_list(const char* name, const std::string& value, char separator) {
  const char* old = g_getenv(name);
  std::string list = value;
  if (old && *old) list += separator + std::string(old);
  g_setenv(name, list.c_str(), TRUE);
}

std::string own_file() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&own_file), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

// GStreamer started, with this library preloaded as the plugin holding the source element. When
// someone else initialised GStreamer first, the element is registered now instead.
void start_gstreamer(const std::string& library) {
  // The preload list is split at commas; such a path is registered afterwards instead.
  std::string load = "--gst-plugin-load=" + library;
  const bool preload = !library.empty() && library.find(',') == std::string::npos;
  char program[] = "WebKitWebProcess";
  char* args[] = {program, load.data(), nullptr};
  int count = preload ? 2 : 1;
  char** argv = args;
  GError* error = nullptr;
  if (!gst_init_check(&count, &argv, &error)) {
    std::fprintf(stderr, "vexa-studio: GStreamer did not start: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return;
  }
  GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), gst_plugin_vexa_media_get_desc()->name);
  if (plugin) gst_object_unref(plugin);
  else if (!register_source_now())
    std::fprintf(stderr, "vexa-studio: media elements cannot play vexa:// addresses: %s\n",
                 "GStreamer refused the source element");
}

void on_channel_reply(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_extension_send_message_to_context_finish(
      reinterpret_cast<WebKitWebExtension*>(source), result, &error);
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
  const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, &error) : -1;
  if (fd >= 0) client_set_control(fd);
  else say_unavailable(error ? error->message : "the shell gave no channel");
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  if (!webkit_web_extension_send_message_to_context || !webkit_user_message_new) {
    say_unavailable("this WebKit cannot carry the channel");
    return;
  }
  // WebKit's media player reads its list of allowed address schemes at its first use. Set
  // before the thread starts: GStreamer reads the environment as it starts.
  prepend_to_list("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", kScheme, ',');
  std::thread(start_gstreamer, own_file()).detach();
  webkit_web_extension_send_message_to_context(extension, webkit_user_message_new(kChannelMessage, nullptr),
                                               nullptr, on_channel_reply, nullptr);
}
