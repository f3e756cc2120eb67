#pragma once
// Unicode helpers over UTF-8 text (ICU underneath): White_Space trimming, full lower-casing,
// counting and cutting by code points, and the lossy decoding of byte strings such as paths.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::unicode {

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, each ill-formed sequence (maximal subpart) replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether some code point has the White_Space property (ill-formed sequences never do).
bool has_white_space(std::string_view utf8);
// Both ends stripped of code points with the White_Space property.
std::string_view trim_white_space(std::string_view utf8);
// One end stripped of White_Space code points and of the ASCII characters in `also`, mixed in
// any order.
std::string_view trim_start(std::string_view utf8, std::string_view also);
std::string_view trim_end(std::string_view utf8, std::string_view also);
// Full, context-aware lower-casing (root locale): "ẞ" -> "ß", final sigma, "K" (Kelvin) -> "k".
std::string to_lower(std::string_view utf8);

std::size_t code_point_count(std::string_view utf8);
// The longest prefix holding at most `count` code points.
std::string_view first_code_points(std::string_view utf8, std::size_t count);
// The longest prefix of at most `bytes` bytes that ends on a code point boundary.
std::string_view first_bytes_whole(std::string_view utf8, std::size_t bytes);

}  // namespace vexa::unicode
