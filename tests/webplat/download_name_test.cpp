// Names for downloaded files: what the page suggests becomes one plain file name, and the
// numbered names that keep an existing file untouched.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "framework/download_name.hpp"

namespace vexa::fw {
namespace {

// Tests the cleaner for downloaded files' names. Table cases check that plain_file_name turns a
// suggested name into one file name with no path parts, controls, leading dots or white space at
// the ends, that it puts U+FFFD in place of ill-formed UTF-8, and that it cuts names to 255 bytes
// while keeping a short extension. Other cases check where numbered_name puts " (n)". A property
// test then passes 20000 seeded generated names through both functions, and expect_plain checks
// every result, including that cleaning it again changes nothing.
const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

// Appends piece n times; an n of zero or less gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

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
      // a name that fits keeps everything after its dots
      {"Interview.Take-03-final-cut-approved-by-client", "Interview.Take-03-final-cut-approved-by-client"},
      {"a ." + std::string(40, 'x'), "a ." + std::string(40, 'x')},
      {"a.." + std::string(40, 'x'), "a.." + std::string(40, 'x')},
      {"Take 3.final cut", "Take 3.final cut"},
      // C1 controls go like the others; U+0085 would also count as white space at an end
      {"a\xc2\x9b" "b\xc2\x80\xc2\x9f.txt", "ab.txt"},
      {"\xc2\x85name.txt\xc2\x85", "name.txt"},
      {"\xc2\xa0\xc2\xa0.nbsp.txt\xe3\x80\x80", "nbsp.txt"},  // other white space at the ends
      {"\xc2\xa1\xc2\xa0ok.txt", "\xc2\xa1\xc2\xa0ok.txt"},     // U+00A1, U+00A0 inside: kept
      // ill-formed UTF-8 becomes U+FFFD, one per maximal subpart
      {"caf\xe9.txt", "caf" + kReplacement + ".txt"},
      {"\xff", kReplacement},
      {"\xc0\xaf" "etc", kReplacement + kReplacement + "etc"},
      {"\x80.mp4", kReplacement + ".mp4"},
  };
  // The suggested name goes into the failure message so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadName, LongNamesAreCutOnCharacterBoundariesKeepingTheExtension) {
  const std::string stem(300, 'a');
  auto name = plain_file_name(stem + ".mp4");
  // 300 'a' plus ".mp4" is 304 bytes, so the stem is cut to 251 and the name is exactly 255 with
  // the extension kept.
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("aaa.mp4"));

  // Two-byte letters: a cut never leaves half a character.
  const std::string arabic = repeat("ص", 200);
  name = plain_file_name(arabic + ".wav");
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(".wav"));
  // Each "ص" is two bytes, so an even stem length after taking off ".wav" shows that no character
  // was split: 404 bytes cannot become 255, so the stem ends at 250 and the name at 254.
  EXPECT_EQ((name.size() - 4) % 2, 0u) << name.size();

  // A number added to a name at the limit still fits.
  name = numbered_name(plain_file_name(stem + ".mp4"), 12);
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(" (12).mp4"));

  struct Case {
    const char* what;
    std::string suggested, expected;
  };
  // The ill-formed cases turn each 0x80 byte into a three-byte U+FFFD: with ".mp4", 83 of them
  // make 253 bytes where 84 would make 256; a whole name takes 85, exactly 255.
  const Case cases[] = {
      {"long text after the last dot is no extension: the whole name is cut",
       std::string(200, 'a') + "." + std::string(100, 'b'), std::string(200, 'a') + "." + std::string(54, 'b')},
      {"nor is text with a space after the last dot", std::string(300, 'a') + ".final cut",
       std::string(255, 'a')},
      {"the cut loses the space and dot it ends on", std::string(253, 'a') + " ." + std::string(40, 'x'),
       std::string(253, 'a')},
      {"the cut stem loses them before the extension",
       std::string(250, 'a') + " . " + std::string(50, 'b') + ".mp4", std::string(250, 'a') + ".mp4"},
      {"a stem of ill-formed bytes is not cut to nothing", std::string(300, '\x80') + ".mp4",
       repeat(kReplacement, 83) + ".mp4"},
      {"nor is a whole name of them", std::string(300, '\x80') + "." + std::string(40, 'x'),
       repeat(kReplacement, 85)},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.suggested), c.expected) << c.what;
}

TEST(DownloadName, NumberedNames) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  // At the limit, " (7)" takes 4 bytes from the stem (251 'a'); in the last case ".x" is the
  // extension and the stem's trailing " . " goes before the number is added.
  const Case cases[] = {
      {"report.txt", 1, "report (1).txt"},
      {"clip.tar.gz", 2, "clip.tar (2).gz"},
      {"README", 3, "README (3)"},
      {"Interview.Take-03-final-cut-approved-by-client", 1, "Interview.Take-03-final-cut-approved-by-client (1)"},
      {"Take 3.final cut", 2, "Take 3.final cut (2)"},
      {std::string(300, 'a').substr(0, 255), 7, std::string(251, 'a') + " (7)"},
      {std::string(248, 'a') + " . .x", 10, std::string(248, 'a') + " (10).x"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

// Generated names from pieces that each rule treats specially.
std::vector<std::string> generated_names() {
  // Dots, several kinds of white space, controls, separators, extension-like text, and both
  // well-formed and ill-formed UTF-8 sequences.
  static constexpr std::string_view kPieces[] = {
      ".", " ", "  ", "\xc2\xa0", "\xe3\x80\x80", "\xc2\x85", "\xc2\x9b", "\xc2\x80", "\t", "\n", "\x7f",
      std::string_view("\0", 1), "/", "\\", "a", "Clip", "mp4", ".mp4", ".Take-03-final-cut-approved-by-client",
      ".final cut", "(2)", "\xd8\xb5", "\xf0\x9f\x8e\xac", "\x80", "\xff", "\xe3\x80", "\xed\xa0\x80", "\xc0\xaf",
      "\xf4\x90\x80\x80"};
  // A fixed seed gives the same 20000 names on every run, so a failure can be repeated.
  std::mt19937 rng(255);
  // Draws uniformly from 0 to n-1; every caller passes an n of at least 1.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // Zero to eleven pieces, so empty names are generated too.
    for (auto n = pick(12); n > 0; --n) name.append(kPieces[pick(std::size(kPieces))]);
    // Long runs put the cut anywhere, also inside a character or just after a space or dot.
    if (pick(8) == 0) {
      static constexpr std::string_view kRuns[] = {"x", " ", ".", "\xd8\xb5", "\xf0\x9f\x8e\xac", "\x80", ". "};
      name.insert(pick(name.size() + 1), repeat(kRuns[pick(std::size(kRuns))], static_cast<int>(pick(300) + 1)));
    }
    // About one name in four gets an ending; ". .webm " ends in a space and a dot that must be
    // trimmed.
    if (pick(4) == 0) name.append(pick(2) == 0 ? ".mp4" : ". .webm ");
    names.push_back(std::move(name));
  }
  return names;
}

// Finds bytes below 0x20 and 0x7F, plus 0xC2 followed by a byte up to 0x9F, which is how UTF-8
// writes U+0080 to U+009F.
bool has_control(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) return true;
  }
  return false;
}

void expect_plain(const std::string& name) {
  SCOPED_TRACE(testing::Message() << "\"" << name << "\"");
  // A fatal check, so front() and back() below never run on an empty name.
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(unicode::is_valid_utf8(name));
  EXPECT_EQ(name.find_first_of("/\\"), std::string::npos);
  EXPECT_FALSE(has_control(name));
  EXPECT_NE(name.front(), '.');
  EXPECT_NE(name.back(), '.');
  EXPECT_EQ(unicode::trim_white_space(name), name) << "white space at an end";
  // Cleaning a clean name must give it back unchanged.
  EXPECT_EQ(plain_file_name(name), name) << "cleaning again changes it";
}

// Over any input: a plain, visible name that cleaning leaves alone, and so are its numbered forms.
TEST(DownloadName, CleanedNamesAreAlwaysPlainAndStable) {
  // Hand-picked names that sit at the edges of the cut run ahead of the generated ones.
  std::vector<std::string> names = {"a ." + std::string(40, 'x'), "a.." + std::string(40, 'x'),
                                    std::string(300, '\x80') + ".mp4", std::string(300, '\x80') + "." + std::string(40, 'x'),
                                    "\xc2\x9b"};
  for (auto& n : generated_names()) names.push_back(std::move(n));
  int cut = 0;
  for (const auto& given : names) {
    SCOPED_TRACE(testing::Message() << "given \"" << given << "\"");
    const auto name = plain_file_name(given);
    expect_plain(name);
    // Counts results over 200 bytes, so the last check can show that the generator often reaches
    // the cut.
    cut += name.size() > 200;
    // 99999 needs " (99999)", 8 bytes, which must still fit in 255.
    for (int n : {1, 12, 99999}) expect_plain(numbered_name(name, n));
    // Stops at the first fatal failure so that one broken rule does not repeat across thousands of
    // names.
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(cut, 500) << "the generated names should often need a cut";
}

}  // namespace
}  // namespace vexa::fw
