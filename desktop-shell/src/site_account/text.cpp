#include "site_account/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/unicode.hpp"

namespace vexa::site {

bool has_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string to_valid_utf8(std::string body) {
  if (unicode::is_valid_utf8(body)) return body;
  return unicode::lossy_utf8(body);
}

}  // namespace vexa::site
