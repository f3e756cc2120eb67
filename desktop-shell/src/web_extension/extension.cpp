// The shell's web-process extension: lets the page's media elements play the asset table's
// entries ("vexa" addresses), which GStreamer has no source for. It is the only code of ours
// that runs inside WebKit's processes, and it hands the page nothing: it adds a GStreamer source
// element that reads entries through a private channel to the UI process.
//
// GStreamer is not started here (gst_init costs ~50 ms before the page's first script): this
// library's folder goes on GStreamer's plugin path, and this same library describes itself as
// a plugin, so whoever initialises GStreamer later (WebKit, at the first media use) finds the
// element. The scanner and the loader open this very file, which the dynamic loader hands back
// as the library already loaded, so the element and the channel share one copy of our state.
// WebKit's symbols are weak: the plugin scanner loads this file in a process without WebKit.
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <gst/gst.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <string>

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

std::string own_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname) return {};
  gchar* dir = g_path_get_dirname(info.dli_fname);
  std::string folder = dir;
  g_free(dir);
  return folder;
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
  const std::string folder = own_folder();
  if (folder.empty()) {
    say_unavailable("the extension cannot find its own folder");
    return;
  }
  // WebKit's media player reads its list of allowed address schemes at its first use.
  prepend_to_list("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", kScheme, ',');
  if (gst_is_initialized()) {
    if (!register_source_now()) {
      say_unavailable("GStreamer refused the source element");
      return;
    }
  } else {
    // GStreamer reads GST_PLUGIN_PATH_1_0 instead of GST_PLUGIN_PATH when both are set.
    prepend_to_list(g_getenv("GST_PLUGIN_PATH_1_0") ? "GST_PLUGIN_PATH_1_0" : "GST_PLUGIN_PATH", folder, ':');
  }
  webkit_web_extension_send_message_to_context(extension, webkit_user_message_new(kChannelMessage, nullptr),
                                               nullptr, on_channel_reply, nullptr);
}
