#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/loopback_tcp.hpp"

namespace vexa::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{.tv_sec = static_cast<time_t>(ms.count() / 1000),
                 .tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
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
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n > 0) break;
      if (n == 0) return fail(errno_text(ETIMEDOUT));
      if (errno != EINTR) return fail(errno_text(errno));
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return fail(errno_text(errno));
    if (err != 0) return fail(errno_text(err));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(errno_text(errno));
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

Result<void> TcpStream::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  auto r = to_timeval(read), w = to_timeval(write);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) < 0) return fail(errno_text(errno));
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) < 0) return fail(errno_text(errno));
  return {};
}

Result<void> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> TcpStream::read_to_end() {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));  // EAGAIN here means the read time limit passed
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace vexa::platform
