// What leaves the page's drags: file: URIs found and removed, everything else kept.
#include <gtest/gtest.h>

#include "framework/page_drop.hpp"

namespace vexa::fw::detail {
namespace {

TEST(DropText, UriListLosesItsFileLinesOnly) {
  struct Case {
    const char* list;
    const char* kept;
  };
  const Case cases[] = {
      {"file:///etc/passwd\r\n", ""},
      {"FILE:///etc/passwd", ""},
      {"  file://localhost/etc/passwd\r\nhttps://example.com/\r\n", "https://example.com/\r\n"},
      {"https://example.com/a\r\n# comment\r\nfile:/etc/shadow\r\nhttps://example.com/b",
       "https://example.com/a\r\n# comment\r\nhttps://example.com/b"},
      {"https://example.com/file:x\n", "https://example.com/file:x\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_list_without_files(c.list), c.kept) << c.list;
}

TEST(DropText, FileUrisAreFoundWhereverTheyStart) {
  struct Case {
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"file:///etc/passwd", true},
      {"<a href=\"FiLe:///etc/passwd\">x</a>", true},
      {"file:///etc/passwd\npasswd", true},
      {"see (file:/x)", true},
      {"profile:7 and myfile:3", false},
      {"a file: b", false},
      {"file:", false},
      {"https://example.com/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions_file_uri(c.text), c.found) << c.text;
}

}  // namespace
}  // namespace vexa::fw::detail
