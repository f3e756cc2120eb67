#pragma once
// Paths shown as text and environment values, as the engine code reads them.
#include <filesystem>
#include <optional>
#include <string>

#include "common/unicode.hpp"

namespace vexa {

// The path as UTF-8 text, each invalid sequence replaced by U+FFFD.
inline std::string display_path(const std::filesystem::path& p) { return unicode::lossy_utf8(p.native()); }

// The variable's value when it is set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace vexa
