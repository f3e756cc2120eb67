/*
 * Finds the web-process extension beside the executable, points the web context at its folder, and
 * answers each web process's channel request. For each request it makes a socket pair, hands one
 * end to a MediaServer and replies with the other end attached. serve_media_channel must run
 * before the context's first web process starts. The MediaServer it makes is owned by the signal
 * connection and deleted when that connection's closure is destroyed.
 */
#include "framework/media_channel.hpp"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "framework/gobject_ptr.hpp"
#include "framework/media_server.hpp"
#include "media_wire/media_channel.hpp"
#include "platform/process.hpp"

namespace vexa::fw::detail {
namespace {

namespace mc = vexa::media_channel;
constexpr const char* kExtensionFile = "libvexa-media.so";

// The reply carries the web process's end of its channel, or nothing when none can be served.
gboolean on_user_message(WebKitWebContext*, WebKitUserMessage* message, gpointer data) {
  // Returning FALSE for other message names leaves them to other handlers.
  if (std::strcmp(webkit_user_message_get_name(message), mc::kChannelMessage) != 0) return FALSE;
  const auto& server = *static_cast<const MediaServer*>(data);
  int pair[2] = {-1, -1};
  // If socketpair fails, both ends stay -1. serve() closes pair[0] even when it refuses, so only
  // pair[1] is left to close here.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 || !server.serve(pair[0])) {
    if (pair[1] >= 0) ::close(pair[1]);  // serve() took the other end
    webkit_user_message_send_reply(message, webkit_user_message_new(mc::kChannelMessage, nullptr));
    return TRUE;
  }
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new_from_array(&pair[1], 1));  // takes the fd
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(mc::kChannelMessage, nullptr, fds.get()));
  return TRUE;
}

}  // namespace

std::string find_media_extension(const std::string& dir) {
  if (dir.empty()) return {};
  // The build tree comes first, then the installed layout. For example, dir "/opt/x/bin" checks
  // "/opt/x/bin/web-extensions", then "/opt/x/lib/vexa-studio/web-extensions" once canonicalized.
  for (const char* relative : {"web-extensions", "../lib/vexa-studio/web-extensions"}) {
    // With error codes, an unreadable path counts as not found instead of throwing.
    std::error_code ec;
    const auto folder = std::filesystem::path(dir) / relative;
    if (std::filesystem::is_regular_file(folder / kExtensionFile, ec))
      return std::filesystem::weakly_canonical(folder, ec).string();
  }
  return {};
}

void serve_media_channel(WebKitWebContext* context, const AssetProvider& assets) {
  // Computed once per process and shared by every context served.
  static const std::string folder = [] {
    auto exe = platform::current_executable_path();
    return exe ? find_media_extension(std::filesystem::path(*exe).parent_path().string()) : std::string();
  }();
  if (folder.empty()) {
    static bool said = false;
    // The warning appears once, however many contexts are served.
    if (!std::exchange(said, true))
      std::fprintf(stderr, "vexa-studio: media elements cannot play vexa:// addresses: %s not found beside the executable\n",
                   kExtensionFile);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  // The table lives as long as the process; the server's threads hold it without owning it.
  auto* server = new MediaServer(std::shared_ptr<const AssetProvider>(&assets, [](const AssetProvider*) {}));
  g_signal_connect_data(context, "user-message-received", G_CALLBACK(on_user_message), server,
                        [](gpointer p, GClosure*) { delete static_cast<MediaServer*>(p); }, GConnectFlags{});
}

}  // namespace vexa::fw::detail
