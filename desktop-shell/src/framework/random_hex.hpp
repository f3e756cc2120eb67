#pragma once
// Secrets of the framework's own (the bridge key, one-time tokens) from the system's
// cryptographic random source, as lowercase hex. Internal to the framework.
#include <sys/random.h>

#include <cstddef>
#include <string>

#include "common/fatal.hpp"

namespace vexa::fw::detail {

// `bytes` random bytes as hex; a random source that fails ends the process (`what` names the use).
template <std::size_t bytes>
std::string random_hex(const char* what) {
  unsigned char raw[bytes];
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw + got, bytes - got, 0);
    if (n < 0) fatal(std::string("unable to read the system's random source for ") + what);
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : raw) {
    text.push_back(hex[b >> 4]);
    text.push_back(hex[b & 15]);
  }
  return text;
}

}  // namespace vexa::fw::detail
