#pragma once
// Text helpers of the engine code: UTF-8 checks, paths shown as text, environment values.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_display_text(std::string_view bytes);
inline std::string display_path(const std::filesystem::path& p) { return to_display_text(p.native()); }

// The variable's value when it is set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace vexa
