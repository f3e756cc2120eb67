#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/loopback_tcp.hpp"

namespace vexa::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Waits until the socket is ready for `events`, or fails once the deadline has passed.
Result<void> wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(errno_text(ETIMEDOUT));
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail(errno_text(errno));
  }
}

}  // namespace

Result<TcpStream> TcpStream::connect(std::string_view ipv4_host, std::uint16_t port,
                                     std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  std::string host(ipv4_host);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return fail("invalid address");

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text(errno));
  TcpStream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
    if (errno != EINPROGRESS) return fail(errno_text(errno));
    auto ready = wait_ready(fd, POLLOUT, std::chrono::steady_clock::now() + timeout);
    if (!ready) return fail(ready.error());
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return fail(errno_text(errno));
    if (err != 0) return fail(errno_text(err));
  }
  // The socket stays non-blocking: every later wait is a poll against a deadline.
  return stream;
}

TcpStream::TcpStream(TcpStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> TcpStream::write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_text(errno));
    if (auto ready = wait_ready(fd_, POLLOUT, deadline); !ready) return ready;
  }
  return {};
}

Result<std::string> TcpStream::read_to_end(std::size_t max_bytes, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n > 0) {
      if (static_cast<std::size_t>(n) > max_bytes - out.size()) return fail("reply too large");
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_text(errno));
    if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return fail(ready.error());
  }
}

}  // namespace vexa::platform
