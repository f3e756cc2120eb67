#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace vexa {

void fatal(std::string_view message) noexcept {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace vexa
