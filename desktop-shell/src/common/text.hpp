#pragma once
// Small text helpers shared by the feature folders.
#include <algorithm>
#include <cstddef>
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

// Each "%XY" with two hex digits becomes that byte; a malformed escape stays as written.
inline std::string percent_decode(std::string_view s) {
  auto hex_value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size()) {
      hi = hex_value(s[i + 1]);
      lo = hex_value(s[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace vexa
