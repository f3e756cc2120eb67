#pragma once
// The per-user application-data folder: XDG_DATA_HOME when set and absolute, else
// HOME/.local/share; none when neither is usable.
#include <filesystem>
#include <optional>

namespace vexa::platform {

std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace vexa::platform
