#pragma once
// Text helpers of the site account on top of the shared Unicode ones.
#include <string>
#include <string_view>

namespace vexa::site {

// A reply body as text: ill-formed UTF-8 sequences become U+FFFD. A valid body is moved, not copied.
std::string to_valid_utf8(std::string body);

}  // namespace vexa::site
