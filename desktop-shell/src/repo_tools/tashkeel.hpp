#pragma once
// Arabic diacritisation through the user's catt checkout, driven by the shell's own helper
// script in the runtime folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/command.hpp"

namespace vexa::repo_tools {

inline constexpr std::size_t kTashkeelMaxChars = 4000;

struct TashkeelRun {
  std::chrono::milliseconds deadline = std::chrono::seconds(120);
  std::chrono::milliseconds interval = std::chrono::milliseconds(50);
};

// The helper script in `runtime`, written only when missing, unreadable or different.
Result<std::filesystem::path> ensure_helper_script(const std::filesystem::path& runtime);

// The reply object {ok, code[, text, model]}, or an error text.
Reply repo_tools_tashkeel(std::string_view text, const TashkeelRun& run = {});

}  // namespace vexa::repo_tools
