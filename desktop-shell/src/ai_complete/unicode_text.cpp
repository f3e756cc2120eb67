#include "ai_complete/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vexa::ai {
namespace {

int32_t length_of(std::string_view s) { return static_cast<int32_t>(s.size()); }

}  // namespace

std::string_view trim_start(std::string_view s) {
  int32_t i = 0;
  const int32_t n = length_of(s);
  while (i < n) {
    int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return s.substr(static_cast<std::size_t>(i));
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  int32_t end = length_of(s);
  while (end > 0) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s.data(), 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(0, static_cast<std::size_t>(end));
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), length_of(s))).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string_view prefix_chars(std::string_view s, std::size_t count) {
  int32_t i = 0;
  const int32_t n = length_of(s);
  for (std::size_t k = 0; k < count && i < n; ++k) U8_FWD_1(s.data(), i, n);
  return s.substr(0, static_cast<std::size_t>(i));
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  int32_t i = 0;
  const int32_t n = length_of(s);
  while (i < n) {
    U8_FWD_1(s.data(), i, n);
    ++count;
  }
  return count;
}

bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const int32_t n = length_of(s);
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace vexa::ai
