#pragma once
// Folders named by the environment. The profile folder (USERPROFILE on other systems) is HOME.
#include <filesystem>
#include <optional>

namespace vexa::platform {

// HOME; none when it is unset or empty.
std::optional<std::filesystem::path> profile_dir();

}  // namespace vexa::platform
