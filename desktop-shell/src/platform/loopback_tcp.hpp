#pragma once
// Plain TCP to 127.0.0.1 with explicit time and size limits, for the engine probes.
#include <chrono>
#include <cstddef>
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

  // Both fail when `deadline` passes first, however the peer paces its bytes.
  Result<void> write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  // Everything the peer sends until it closes the connection; more than `max_bytes` fails
  // without reading further.
  Result<std::string> read_to_end(std::size_t max_bytes, std::chrono::steady_clock::time_point deadline);

 private:
  explicit TcpStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vexa::platform
