#pragma once
// Shows a folder in the desktop's file manager (xdg-open), detached and not waited for.
#include <filesystem>

#include "common/result.hpp"

namespace vexa::platform {

// Fails only when the opener cannot be started; the error is the system's message.
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace vexa::platform
