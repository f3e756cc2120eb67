#pragma once
// Small text helpers for the site account: Unicode trimming and reading a reply body as text.
#include <string>
#include <string_view>

namespace vexa::site {

// Drops characters with the Unicode White_Space property from both ends. The input is UTF-8.
std::string_view trim_white_space(std::string_view text);

// True when some character of `text` has the White_Space property.
bool has_white_space(std::string_view text);

// The body as UTF-8 text: ill-formed sequences become U+FFFD, like a browser reading the page.
std::string to_valid_utf8(std::string body);

}  // namespace vexa::site
