// The generated table against the folder it was generated from.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vexa_fixture_assets.hpp"

namespace {

namespace fs = std::filesystem;
const auto& table = vexa::generated::vexa_fixture_assets;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::pair<std::string, fs::path>> fixture_files() {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& e : fs::recursive_directory_iterator(VEXA_FIXTURE_DIST))
    if (e.is_regular_file()) out.emplace_back("/" + e.path().lexically_relative(VEXA_FIXTURE_DIST).generic_string(), e.path());
  return out;
}

TEST(Table, EveryFileRoundTripsUnderItsKey) {
  auto files = fixture_files();
  ASSERT_GE(files.size(), 20u);
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, read(path));
  }
  std::set<std::string> listed;
  table.for_each([&](std::string_view key) { listed.emplace(key); });
  std::set<std::string> expected;
  for (const auto& f : files) expected.insert(f.first);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(table.size(), files.size());
}

TEST(Table, GetMissesWhatIsNotAKey) {
  using namespace std::literals;
  for (std::string_view key : {""sv, "/"sv, "index.html"sv, "/INDEX.HTML"sv, "/index.htm"sv, "/index.html/"sv,
                               "/assets"sv, "/assets/"sv, "/with%20space.txt"sv, "/index.html\0"sv,
                               "/docs/index.html.bak"sv, "/a/b/c/d/e/f/g/h/i/j/k"sv}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(table.get(key).has_value());
    EXPECT_EQ(table.find(key), nullptr);
  }
}

std::string sha256_text(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(Table, ScriptHashesCoverEveryScriptSortedWithDuplicates) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : fixture_files())
    if (key.ends_with(".js")) expected.push_back(sha256_text(read(path)));
  std::ranges::sort(expected);

  auto hashes = table.csp_hashes("/index.html");
  std::vector<std::string> got(hashes.begin(), hashes.end());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(std::ranges::is_sorted(got));
  // a.js and copy-of-a.js share their bytes: both texts stay.
  EXPECT_EQ(std::ranges::count(got, sha256_text("export const a = 1;\n")), 2);
  // The empty script, written out by hand.
  EXPECT_EQ(std::ranges::count(got, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"), 1);
  // No page has hashes of its own, so every page gets just the list.
  EXPECT_EQ(table.csp_hashes("/headless.html"), hashes);
  EXPECT_EQ(table.csp_hashes("/nowhere"), hashes);
}

}  // namespace
