#pragma once
// Plain TCP to 127.0.0.1 with explicit time limits, for the engine probes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa::platform {

class TcpStream {
 public:
  // Connects to host:port (a dotted IPv4 address); gives up after `timeout`.
  static Result<TcpStream> connect(std::string_view ipv4_host, std::uint16_t port,
                                   std::chrono::milliseconds timeout);

  TcpStream(TcpStream&& o) noexcept;
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Each single read or write fails when it waits longer than its limit.
  Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
  Result<void> write_all(std::string_view bytes);
  // Everything the peer sends until it closes the connection.
  Result<std::string> read_to_end();

 private:
  explicit TcpStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vexa::platform
