#pragma once
// Unicode helpers for texts from the page and from models (valid UTF-8 in, UTF-8 out).
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::ai {

// Removes Unicode White_Space at both ends / at the start only.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
// Full Unicode lower-casing (root locale).
std::string lower(std::string_view s);
// The first `count` Unicode scalar values of `s` (all of it when shorter).
std::string_view prefix_chars(std::string_view s, std::size_t count);
std::size_t char_count(std::string_view s);
bool valid_utf8(std::string_view s);

}  // namespace vexa::ai
