#include <gtest/gtest.h>

#include "repo_tools/tool_text.hpp"

namespace vexa::repo_tools {
namespace {

TEST(ToolText, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xc2\xa0\xe3\x80\x80نص\xe2\x80\xa8", "نص"},       // NBSP, ideographic space, line separator
      {"\xe2\x80\x8bنص\xe2\x80\x8b", "\xe2\x80\x8bنص\xe2\x80\x8b"},  // zero-width space is not white space
      {"  a b  ", "a b"},
      {"\xc2\x85x\xe1\x9a\x80", "x"},  // NEL, ogham space mark
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(ToolText, CountsCodePoints) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  EXPECT_EQ(count_code_points("نص"), 2u);
  EXPECT_EQ(count_code_points("\xf0\x9f\x98\x80x"), 2u);
}

}  // namespace
}  // namespace vexa::repo_tools
