#include "common/unicode.hpp"

#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vexa::unicode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_trimmed(UChar32 c, std::string_view also) {
  return is_white(c) || (c >= 0 && c < 0x80 && also.find(static_cast<char>(c)) != std::string_view::npos);
}

std::int32_t length_of(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::int32_t n = length_of(bytes);
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);  // on an ill-formed sequence, skips its maximal subpart
    if (c < 0) {
      out.append(kReplacement);
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

bool has_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::int32_t n = length_of(utf8);
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (is_white(c)) return true;
  }
  return false;
}

std::string_view trim_start(std::string_view utf8, std::string_view also) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::int32_t begin = 0;
  const std::int32_t end = length_of(utf8);
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (!is_trimmed(c, also)) break;
    begin = next;
  }
  return utf8.substr(static_cast<std::size_t>(begin));
}

std::string_view trim_end(std::string_view utf8, std::string_view also) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::int32_t end = length_of(utf8);
  while (end > 0) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (!is_trimmed(c, also)) break;
    end = prev;
  }
  return utf8.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_space(std::string_view utf8) { return trim_end(trim_start(utf8, {}), {}); }

std::string to_lower(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), length_of(utf8)))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::size_t code_point_count(std::string_view utf8) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::int32_t n = length_of(utf8);
  std::size_t count = 0;
  for (std::int32_t i = 0; i < n; ++count) U8_FWD_1(s, i, n);
  return count;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::int32_t n = length_of(utf8);
  std::int32_t i = 0;
  for (std::size_t k = 0; k < count && i < n; ++k) U8_FWD_1(s, i, n);
  return utf8.substr(0, static_cast<std::size_t>(i));
}

std::string_view first_bytes_whole(std::string_view utf8, std::size_t bytes) {
  if (bytes >= utf8.size()) return utf8;
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::int32_t i = static_cast<std::int32_t>(bytes);
  U8_SET_CP_START(s, 0, i);
  return utf8.substr(0, static_cast<std::size_t>(i));
}

}  // namespace vexa::unicode
