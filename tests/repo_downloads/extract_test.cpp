#include <gtest/gtest.h>

#include <random>

#include "repo_downloads/zip_extract.hpp"
#include "support.hpp"

namespace vexa::repo {
namespace {

using test::ZipEntry;
namespace fs = std::filesystem;

std::string noise(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

void find_all(const std::string& hay, std::string_view needle, std::vector<std::size_t>& at) {
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) at.push_back(p);
}

std::string with_nul_in_name() {
  std::string z = test::make_zip({{.name = "top/aXb", .content = "x"}});
  std::vector<std::size_t> at;
  find_all(z, "top/aXb", at);
  for (auto p : at) z[p + 5] = '\0';
  return z;
}

std::string with_bad_crc() {
  std::string z = test::make_zip({{.name = "top/f", .content = "hello world", .store = true}});
  z[14] ^= 0x5a;  // local header CRC
  std::vector<std::size_t> at;
  find_all(z, "PK\x01\x02", at);
  z[at.at(0) + 16] ^= 0x5a;  // central directory CRC
  return z;
}

std::string with_damaged_stream() {
  std::string z = test::make_zip({{.name = "top/f", .content = noise(100'000)}});
  std::size_t data = 30 + 5;  // local header + name, no extra field written by libzip here
  for (std::size_t i = data + 2000; i < data + 2400; ++i) z[i] = static_cast<char>(~z[i]);
  return z;
}

struct Case {
  const char* what;
  std::string archive;
  std::string error;                                   // empty: success
  std::vector<std::pair<std::string, std::string>> files;  // expected below dest on success
};

TEST(Extract, CraftedArchives) {
  std::vector<Case> cases = {
      {"normal, top folder dropped",
       test::make_zip({{.name = "repo-main/", .folder = true},
                       {.name = "repo-main/a.txt", .content = "A"},
                       {.name = "repo-main/d/", .folder = true},
                       {.name = "repo-main/d/b.txt", .content = "B"}}),
       "",
       {{"a.txt", "A"}, {"d/b.txt", "B"}}},
      {"dot-dot climbs out", test::make_zip({{.name = "top/../../evil", .content = "x"}}), "zip_path", {}},
      {"dot-dot inside", test::make_zip({{.name = "top/a/../b", .content = "x"}}), "zip_path", {}},
      {"backslash dot-dot", test::make_zip({{.name = "top\\..\\..\\evil", .content = "x"}}), "zip_path", {}},
      {"dot component", test::make_zip({{.name = "top/./x", .content = "x"}}), "zip_path", {}},
      {"leading slash", test::make_zip({{.name = "/tmp/evil", .content = "x"}}), "zip_path", {}},
      {"leading backslash", test::make_zip({{.name = "\\top\\evil", .content = "x"}}), "zip_path", {}},
      {"drive letter", test::make_zip({{.name = "C:/top/evil", .content = "x"}}), "zip_path", {}},
      {"drive-relative", test::make_zip({{.name = "c:top/evil", .content = "x"}}), "zip_path", {}},
      {"NUL in a name", with_nul_in_name(), "zip_path", {}},
      {"refused after good entries",
       test::make_zip({{.name = "top/ok", .content = "1"}, {.name = "top/../x", .content = "2"}}),
       "zip_path",
       {}},
      {"symlink entry becomes a plain file",
       test::make_zip({{.name = "top/link", .content = "/etc", .symlink = true}}),
       "",
       {{"link", "/etc"}}},
      {"nothing is written through a link entry",
       test::make_zip({{.name = "top/link", .content = "/tmp", .symlink = true},
                       {.name = "top/link/evil", .content = "x"}}),
       "mkdir:Not a directory",
       {}},
      {"damaged compressed stream", with_damaged_stream(), "write:", {}},
      {"bad CRC", with_bad_crc(), "write:", {}},
      {"files at the archive's top are skipped",
       test::make_zip({{.name = "loose.txt", .content = "L"}, {.name = "top/kept", .content = "K"}}),
       "",
       {{"kept", "K"}}},
      {"only the top folder", test::make_zip({{.name = "top/", .folder = true}}), "", {}},
      {"backslash separators", test::make_zip({{.name = "top\\sub\\f", .content = "S"}}), "", {{"sub/f", "S"}}},
      {"not a ZIP", "this is not an archive at all, just text that is long enough", "zip:", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    fs::path zip = box.root() / "a.zip";
    fs::path dest = box.root() / "x";
    test::write_file(zip, c.archive);
    fs::create_directories(dest);
    auto r = extract_dropping_top(zip, dest);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      std::size_t files = 0;
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        EXPECT_FALSE(e.is_symlink()) << e.path();
        files += e.is_regular_file();
      }
      EXPECT_EQ(files, c.files.size());
      for (const auto& [name, content] : c.files) EXPECT_EQ(test::read_file(dest / name), content) << name;
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    // Nothing landed beside the extraction folder.
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(box.root())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"a.zip", "data", "x"}));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST(Extract, MissingArchive) {
  test::Sandbox box;
  auto r = extract_dropping_top(box.root() / "none.zip", box.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open_zip:No such file or directory");
}

TEST(Extract, EntryNames) {
  EXPECT_EQ(entry_path("top/").value().parts.size(), 0u);
  EXPECT_EQ(entry_path("").value().parts.size(), 0u);
  EXPECT_EQ(entry_path("file").value().parts.size(), 0u);
  auto p = entry_path("top/a//b/");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->folder);
  EXPECT_EQ(p->parts, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(entry_path("top/..").error(), "zip_path");
  EXPECT_EQ(entry_path("..").error(), "zip_path");
  EXPECT_TRUE(entry_path("top/a:b").has_value()) << "a colon later in a name is an ordinary character here";
}

}  // namespace
}  // namespace vexa::repo
