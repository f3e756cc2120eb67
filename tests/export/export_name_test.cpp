#include <gtest/gtest.h>

#include <random>

#include "common/unicode.hpp"
#include "export_fs/export_name.hpp"

namespace vexa {
namespace {

TEST(ExportName, CleansLikeTheUserExpects) {
  const std::pair<std::string, std::string> cases[] = {
      {"clip.MP4", "clip.mp4"},
      {"Clip.Mp3", "Clip.mp3"},
      {"folder/sub\\movie.webm", "movie.webm"},
      {"  my:video?.webm  ", "my_video_.webm"},
      {"a\tb\nc.srt", "a_b_c.srt"},
      {"q\"*<>|.vtt", "q_____.vtt"},
      {std::string("nul\0byte.wav", 12), "nul_byte.wav"},
      {"movie.mp4 ", "movie.mp4"},
      {"movie.mp4. . .", "movie.mp4"},
      {".mp4", "export.mp4"},
      {"...mp4", "export.mp4"},
      {"name. . .mp4", "name.mp4"},
      {"con.mp4", "_con.mp4"},
      {"Nul.srt", "_Nul.srt"},
      {"lpt9.wav", "_lpt9.wav"},
      {"COM1.ogg", "_COM1.ogg"},
      {"COM10.mp4", "COM10.mp4"},
      {"com0.mp4", "com0.mp4"},
      {"con.backup.mp4", "con.backup.mp4"},
      {"clip (2).mp4", "clip (2).mp4"},
      {"\xe3\x80\x80wide\xe3\x80\x80.mkv", "wide.mkv"},  // U+3000 is White_Space
      {"\xc2\xa0nbsp.m4a", "nbsp.m4a"},
      {"del\x7f.aac", "del\x7f.aac"},
      {"\xd9\x81\xd9\x8a\xd9\x84\xd9\x85.MOV", "\xd9\x81\xd9\x8a\xd9\x84\xd9\x85.mov"},
      {"clip.M\xe2\x84\xaaV", "clip.mkv"},  // KELVIN SIGN lower-cases to k
      {"   .mp4", "export.mp4"},
      {"x .  .mp4", "x.mp4"},
      // a leading dot would hide the file, wherever the dot comes from
      {". .a.mp4", "a.mp4"},
      {" . . .a.b.srt", "a.b.srt"},
      {"\xe3\x80\x80.clip.mp4", "clip.mp4"},
      {".hidden.wav", "hidden.wav"},
      // white space that is not a plain space, between dots at the end
      {"a\xc2\xa0.\xc2\xa0.mp4", "a.mp4"},
      {"clip.mp4\xc2\xa0.", "clip.mp4"},
      {"b\xe3\x80\x80. .mkv", "b.mkv"},
  };
  for (const auto& [given, stored] : cases) {
    auto name = clean_export_name(given);
    EXPECT_EQ(name ? name->file_name() : name.error(), stored) << given;
  }
}

TEST(ExportName, RefusesEmptyNamesAndOtherTypes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"folder/", "export file name is empty"},
      {"", "export file name is empty"},
      {" . . ", "export file name is empty"},
      {"movie", "unsupported export file type: ."},
      {"movie.EXE", "unsupported export file type: .EXE"},
      {"movie.", "unsupported export file type: ."},  // the trailing dot goes before the split
      {"archive.tar.gz", "unsupported export file type: .gz"},
      {"x.mp4\xe2\x80\x8b", "unsupported export file type: .mp4\xe2\x80\x8b"},  // ZWSP is not White_Space
  };
  for (auto [given, why] : cases) {
    auto name = clean_export_name(given);
    EXPECT_EQ(name ? name->file_name() : name.error(), why) << given;
  }
}

TEST(ExportName, LongStemsAreCutByCharactersAndFitTheFileSystem) {
  std::string latin(200, 'a');
  EXPECT_EQ(clean_export_name(latin + ".mp4")->stem, std::string(150, 'a'));

  // A cut that ends in spaces and dots loses them too.
  const std::string ragged = std::string(146, 'b') + " .. " + "tail";
  EXPECT_EQ(clean_export_name(ragged + ".srt")->stem, std::string(146, 'b'));

  // 200 Arabic letters: 150 letters would take 300 bytes, more than a Linux name may hold, so the
  // stem stops at a whole letter that leaves room for " (9999).webm".
  std::string arabic;
  for (int i = 0; i < 200; ++i) arabic += "\xd8\xb9";
  auto name = clean_export_name(arabic + ".webm");
  ASSERT_TRUE(name.has_value());
  EXPECT_LE(unicode::code_point_count(name->stem), 150u);
  EXPECT_LE(name->numbered(9999).size(), 255u);
  EXPECT_EQ(name->stem, arabic.substr(0, name->stem.size()));
  EXPECT_EQ(name->stem.size() % 2, 0u);

  // Four-byte emoji: counted as one character each, cut whole.
  std::string emoji;
  for (int i = 0; i < 160; ++i) emoji += "\xf0\x9f\x8e\xac";
  auto e = clean_export_name(emoji + ".mp4");
  EXPECT_EQ(e->stem, emoji.substr(0, e->stem.size()));
  EXPECT_LE(e->numbered(9999).size(), 255u);
}

// Generated names from pieces that each step treats specially.
std::vector<std::string> generated_names() {
  static constexpr std::string_view kPieces[] = {
      ".", " ", "  ", "\xc2\xa0", "\xe3\x80\x80", "\xc2\x85", "\t", "/", "\\", ":", "?", "a", "Clip", "con", "COM1",
      "mp4", "MP4", "srt", "exe", ".mp4", ".Wav", "\xd8\xb9", "\xf0\x9f\x8e\xac", "\xe2\x80\x8b", "(2)", "_",
      "\x7f", std::string_view("\0", 1)};
  std::mt19937 rng(1110);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    for (auto n = pick(12); n > 0; --n) name.append(kPieces[pick(std::size(kPieces))]);
    if (pick(4) == 0) name.append(pick(2) == 0 ? ".mp4" : ".SRT");
    if (pick(50) == 0) name.insert(0, std::string(pick(200) + 100, pick(2) == 0 ? 'x' : ' '));
    names.push_back(std::move(name));
  }
  return names;
}

bool starts_with_white_space(std::string_view s) { return unicode::trim_white_space(s).data() != s.data(); }

bool ends_with_white_space(std::string_view s) {
  const auto trimmed = unicode::trim_white_space(s);
  return trimmed.data() + trimmed.size() != s.data() + s.size();
}

// A cleaned name is stable: it never starts with a dot or white space, its stem never ends in
// one, and cleaning it again changes nothing.
TEST(ExportName, CleanedNamesAreStable) {
  std::vector<std::string> names = {". .a.mp4", "a\xc2\xa0.\xc2\xa0.mp4", "  my:video?.webm  ", "...mp4",
                                    "con .mp4", "x .  .mp4", "clip (2).mp4", "\xe3\x80\x80wide\xe3\x80\x80.mkv",
                                    std::string(146, 'b') + " .. tail.srt"};
  for (auto& n : generated_names()) names.push_back(std::move(n));
  int cleaned = 0;
  for (const auto& given : names) {
    const auto once = clean_export_name(given);
    if (!once) continue;
    ++cleaned;
    const auto name = once->file_name();
    SCOPED_TRACE(testing::Message() << "given \"" << given << "\" -> \"" << name << "\"");
    ASSERT_FALSE(once->stem.empty());
    EXPECT_NE(name.front(), '.');
    EXPECT_FALSE(starts_with_white_space(name));
    EXPECT_NE(once->stem.back(), '.');
    EXPECT_FALSE(ends_with_white_space(once->stem));
    const auto twice = clean_export_name(name);
    ASSERT_TRUE(twice.has_value()) << twice.error();
    EXPECT_EQ(twice->stem, once->stem);
    EXPECT_EQ(twice->extension, once->extension);
  }
  EXPECT_GT(cleaned, 1000) << "the generated names should mostly be accepted";
}

TEST(ExportName, NumberedNames) {
  auto name = clean_export_name("clip.MP4");
  EXPECT_EQ(name->numbered(1), "clip.mp4");
  EXPECT_EQ(name->numbered(2), "clip (2).mp4");
  EXPECT_EQ(name->numbered(9999), "clip (9999).mp4");
}

}  // namespace
}  // namespace vexa
