#include "web_extension/channel_client.hpp"

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "media_wire/media_channel.hpp"
#include "media_wire/socket_io.hpp"

namespace vexa::media_channel {
namespace {

std::mutex g_mutex;  // one open request on the control socket at a time
std::condition_variable g_changed;
int g_control = -1;
bool g_given_up = false;

}  // namespace

void client_set_control(int fd) {
  {
    std::lock_guard lock(g_mutex);
    g_control = fd;
  }
  g_changed.notify_all();
}

void client_give_up() {
  {
    std::lock_guard lock(g_mutex);
    g_given_up = true;
  }
  g_changed.notify_all();
}

OpenResult client_open(std::string_view url_path) {
  if (url_path.size() > kMaxPath) return {std::nullopt, OpenError::not_found};
  std::unique_lock lock(g_mutex);
  // The channel's reply arrives on the main loop of the web process; a media element usually
  // opens long after. Waiting for it on that same thread would only hold the reply back.
  if (g_control < 0 && !g_given_up && !g_main_context_is_owner(g_main_context_default())) {
    g_changed.wait_for(lock, std::chrono::seconds(5), [] { return g_control >= 0 || g_given_up; });
  }
  if (g_control < 0) return {std::nullopt, OpenError::no_channel};
  std::string request(1, kOpenRequest);
  request.append(url_path);
  if (::send(g_control, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return {std::nullopt, OpenError::failed};
  OpenAnswer answer;
  int fd = -1;
  if (!recv_packet(g_control, &answer, sizeof answer, fd)) return {std::nullopt, OpenError::failed};
  // A stream socket comes with a found entry, and only with one.
  if ((answer.status == OpenStatus::found) != (fd >= 0)) {
    if (fd >= 0) ::close(fd);
    return {std::nullopt, OpenError::failed};
  }
  switch (answer.status) {
    case OpenStatus::found:
      return {Stream{fd, answer.size}, OpenError::failed};
    case OpenStatus::not_found:
      return {std::nullopt, OpenError::not_found};
    case OpenStatus::busy:
      return {std::nullopt, OpenError::busy};
  }
  return {std::nullopt, OpenError::failed};
}

long long client_read(int fd, std::uint64_t offset, char* out, std::size_t size) {
  long long total = 0;
  while (size > 0) {
    ReadRequest request{.offset = offset, .length = static_cast<std::uint32_t>(std::min<std::size_t>(size, kMaxRead))};
    ReadAnswer answer;
    if (!send_all(fd, &request, sizeof request) || !recv_all(fd, &answer, sizeof answer)) return kStreamClosed;
    if (answer.failed || answer.length > request.length) return kReadFailed;
    if (!recv_all(fd, out, answer.length)) return kStreamClosed;
    total += answer.length;
    if (answer.length < request.length) break;  // the end of the entry
    out += answer.length;
    offset += answer.length;
    size -= answer.length;
  }
  return total;
}

}  // namespace vexa::media_channel
