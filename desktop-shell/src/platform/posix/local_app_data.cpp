#include "platform/local_app_data.hpp"

#include <cstdlib>
#include <string_view>

namespace vexa::platform {

std::optional<std::filesystem::path> local_app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace vexa::platform
