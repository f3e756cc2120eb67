#pragma once
// Small text helpers shared by the feature folders.
#include <filesystem>
#include <string>

#include "common/unicode.hpp"

namespace vexa {

// A path's text for the page: its bytes as UTF-8 with U+FFFD for invalid sequences.
inline std::string path_text(const std::filesystem::path& path) { return unicode::lossy_utf8(path.native()); }

}  // namespace vexa
