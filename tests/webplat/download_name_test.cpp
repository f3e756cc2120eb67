// Names for downloaded files: what the page suggests becomes one plain file name, and the
// numbered names that keep an existing file untouched.
#include <gtest/gtest.h>

#include <string>

#include "framework/download_name.hpp"

namespace vexa::fw {
namespace {

TEST(DownloadName, SuggestedNamesBecomePlainFileNames) {
  struct Case {
    std::string suggested, expected;
  };
  const Case cases[] = {
      {"report.mp4", "report.mp4"},
      {"My Export (final).mov", "My Export (final).mov"},
      {"../../etc/passwd", "passwd"},
      {"/absolute/path/clip.webm", "clip.webm"},
      {"..\\..\\windows\\clip.mp4", "clip.mp4"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"folder/", "download"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {"name. . .", "name"},
      {"  spaced  ", "spaced"},
      {"tab\there\nnew\x7f.txt", "tabherenew.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"صوت.mp3", "صوت.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadName, LongNamesAreCutOnCharacterBoundariesKeepingTheExtension) {
  const std::string stem(300, 'a');
  auto name = plain_file_name(stem + ".mp4");
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("aaa.mp4"));

  // Two-byte letters: a cut never leaves half a character.
  std::string arabic;
  for (int i = 0; i < 200; ++i) arabic += "ص";
  name = plain_file_name(arabic + ".wav");
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(".wav"));
  EXPECT_EQ((name.size() - 4) % 2, 0u) << name.size();

  // A number added to a name at the limit still fits.
  name = numbered_name(plain_file_name(stem + ".mp4"), 12);
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(" (12).mp4"));
}

TEST(DownloadName, NumberedNames) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  const Case cases[] = {
      {"report.txt", 1, "report (1).txt"},
      {"clip.tar.gz", 2, "clip.tar (2).gz"},
      {"README", 3, "README (3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

}  // namespace
}  // namespace vexa::fw
