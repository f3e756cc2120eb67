#pragma once
// Small text helpers shared by the feature folders.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/unicode.hpp"

namespace vexa {

// A path's text for the page: its bytes as UTF-8 with U+FFFD for invalid sequences.
inline std::string path_text(const std::filesystem::path& path) { return unicode::lossy_utf8(path.native()); }

// Equal when ASCII letters are compared without case; every other byte must match exactly.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vexa
