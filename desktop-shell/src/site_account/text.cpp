#include "site_account/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include <cstdint>

namespace vexa::site {
namespace {

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* s = bytes(text);
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t first = -1;  // start of the first character that is not white space
  std::int64_t last_end = 0;
  for (std::int64_t i = 0; i < length;) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (is_white(c)) continue;
    if (first < 0) first = start;
    last_end = i;
  }
  if (first < 0) return text.substr(0, 0);
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last_end - first));
}

bool has_white_space(std::string_view text) {
  const auto* s = bytes(text);
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (is_white(c)) return true;
  }
  return false;
}

std::string to_valid_utf8(std::string body) {
  if (simdjson::validate_utf8(body.data(), body.size())) return body;
  const auto* s = bytes(body);
  const auto length = static_cast<std::int64_t>(body.size());
  std::int64_t i = 0;
  // Keep the valid prefix as it is.
  while (i < length) {
    std::int64_t next = i;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0) break;
    i = next;
  }
  if (i == length) return body;
  std::string out(body, 0, static_cast<std::size_t>(i));
  out.reserve(body.size() + 16);
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(body, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

}  // namespace vexa::site
