#include "platform/paths.hpp"

#include <cstdlib>

namespace vexa::platform {

std::optional<std::filesystem::path> profile_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace vexa::platform
