#include <gtest/gtest.h>

#include "common/unicode.hpp"

namespace vexa {
namespace {

TEST(Unicode, LossyDecodingReplacesEachBrokenSequenceOnce) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain/\xd8\xb9.txt", "plain/\xd8\xb9.txt"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},                                  // a cut-off emoji
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                          // an overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},          // a lone surrogate
      {"x\xe2\x82", "x\xef\xbf\xbd"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(unicode::lossy_utf8(bytes), text);
}

TEST(Unicode, TrimsWhiteSpaceAndLowersFully) {
  EXPECT_EQ(unicode::trim_white_space("\t\xe2\x80\x83 a b \xe3\x80\x80\n"), "a b");
  EXPECT_EQ(unicode::trim_white_space("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");  // ZWSP stays
  EXPECT_EQ(unicode::trim_white_space(" \xc2\xa0 "), "");
  EXPECT_EQ(unicode::to_lower("MP4"), "mp4");
  EXPECT_EQ(unicode::to_lower("\xc3\x89TAPE"), "\xc3\xa9tape");
  EXPECT_EQ(unicode::to_lower("\xce\x9f\xce\xA3"), "\xce\xbf\xcf\x82");  // final sigma
}

TEST(Unicode, CountsAndCutsByCodePoints) {
  const std::string mixed = "a\xd8\xb9\xf0\x9f\x8e\xac" "b";  // a, ain, clapper, b
  EXPECT_EQ(unicode::code_point_count(mixed), 4u);
  EXPECT_EQ(unicode::first_code_points(mixed, 2), "a\xd8\xb9");
  EXPECT_EQ(unicode::first_code_points(mixed, 9), mixed);
  EXPECT_EQ(unicode::first_bytes_whole(mixed, 4), "a\xd8\xb9");
  EXPECT_EQ(unicode::first_bytes_whole(mixed, 2), "a");
  EXPECT_EQ(unicode::first_bytes_whole(mixed, 7), "a\xd8\xb9\xf0\x9f\x8e\xac");
}

}  // namespace
}  // namespace vexa
