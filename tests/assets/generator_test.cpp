// The generator on folders made for the test: index, compression across threads, refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "../support/test_files.hpp"
#include "assetgen.hpp"

namespace {

namespace fs = std::filesystem;

using vexa::test::read_file;
using vexa::test::TempDir;
using vexa::test::write_file;

TEST(Index, EveryKeyGetsItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 3u, 7u, 1306u, 20000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    auto index = vexa::assetgen::build_index(keys);
    ASSERT_TRUE(index.has_value());
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      auto h = vexa::assets::key_hash(keys[i], index->seed);
      auto d = index->displacements[vexa::assets::bucket_of(h, index->displacements.size())];
      auto slot = vexa::assets::slot_of(h, d, n);
      EXPECT_EQ(slot, index->slot_of_key[i]);
      slots.insert(static_cast<std::uint32_t>(slot));
    }
    EXPECT_EQ(slots.size(), n);
  }
}

TEST(Generator, ManyFilesOnManyThreadsRoundTrip) {
  TempDir dir;
  std::mt19937 rng(7);
  std::map<std::string, std::string> files;
  files["/index.html"] = "<!doctype html>";
  for (int i = 0; i < 200; ++i) {
    std::string body;
    std::size_t size = (i == 0) ? 3'000'000 : rng() % 20000;
    while (body.size() < size) body += "function f" + std::to_string(rng() % 1000) + "(a,b){return a+b;}\n";
    body.resize(size);
    files["/assets/deep/" + std::to_string(i % 5) + "/m" + std::to_string(i) + ".js"] = body;
  }
  for (const auto& [key, bytes] : files) write_file(dir.path() / key.substr(1), bytes);
  fs::create_directories(dir.path() / "empty" / "folder");

  auto table = vexa::assetgen::build_table(dir.path(), {.quality = 5, .window = 22, .threads = 4});
  ASSERT_TRUE(table.has_value()) << table.error();
  std::vector<std::string_view> hashes;
  vexa::assets::EmbeddedAssets assets(vexa::assetgen::view(*table, hashes));
  EXPECT_EQ(assets.size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = assets.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(*got == bytes) << key;
  }
  EXPECT_EQ(hashes.size(), 200u);
  EXPECT_LT(table->blob.size(), table->total_size / 4);
}

// The tool writes its blob through temporary files, a piece at a time; the table must come out
// byte for byte as the in-memory build makes it, whatever the number of workers.
TEST(Generator, BlobWrittenToFileMatchesTheInMemoryBuild) {
  TempDir dir;
  std::mt19937 rng(3);
  std::string big, noise(1'500'000, '\0');
  while (big.size() < 5'000'000) big += "const v" + std::to_string(rng() % 3000) + "=[1,2,3];\n";
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html>"}, {"/empty.txt", ""}, {"/big.js", big}, {"/noise.bin", noise},
      {"/a/b/small.js", "export default 1;"}};
  for (const auto& [key, bytes] : files) write_file(dir.path() / "in" / key.substr(1), bytes);

  auto memory = vexa::assetgen::build_table(dir.path() / "in", {.threads = 2});
  ASSERT_TRUE(memory.has_value()) << memory.error();
  EXPECT_EQ(memory->blob.size(), memory->blob_size);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir.path() / ("out" + std::to_string(threads));
    write_file(out / "t.blob", "an older blob, replaced whole");
    auto table = vexa::assetgen::build_table_to_file(dir.path() / "in", {.threads = threads}, out / "t.blob");
    ASSERT_TRUE(table.has_value()) << table.error();
    EXPECT_TRUE(table->blob.empty());
    const std::string blob = read_file(out / "t.blob");
    EXPECT_EQ(blob.size(), table->blob_size);
    EXPECT_TRUE(blob == std::string(memory->blob.begin(), memory->blob.end()));
    EXPECT_EQ(table->script_hashes, memory->script_hashes);
    ASSERT_EQ(table->entries.size(), memory->entries.size());
    for (std::size_t i = 0; i < table->entries.size(); ++i) {
      EXPECT_EQ(table->entries[i].data_offset, memory->entries[i].data_offset);
      EXPECT_EQ(table->entries[i].compressed_size, memory->entries[i].compressed_size);
    }
    // Nothing else is left beside the blob: the temporary files are gone.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"t.blob"});
  }
  std::vector<std::string_view> hashes;
  vexa::assets::EmbeddedAssets assets(vexa::assetgen::view(*memory, hashes));
  for (const auto& [key, bytes] : files) EXPECT_TRUE(assets.get(key) == bytes) << key;

  // A build that fails, before or while compressing, leaves the old blob as it was and nothing
  // beside it. /proc/version claims size 0 and then reads longer: a file changed under the build.
  write_file(dir.path() / "no-index" / "app.js", "x");
  fs::copy(dir.path() / "in", dir.path() / "changing", fs::copy_options::recursive);
  fs::create_symlink("/proc/version", dir.path() / "changing" / "version.txt");
  for (auto [folder, why] : {std::pair{"no-index", "index.html"}, std::pair{"changing", "changed while reading"}}) {
    SCOPED_TRACE(folder);
    const fs::path out = dir.path() / "out-failed";
    fs::remove_all(out);
    write_file(out / "t.blob", "an older blob");
    auto failed = vexa::assetgen::build_table_to_file(dir.path() / folder, {.threads = 2}, out / "t.blob");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find(why), std::string::npos) << failed.error();
    EXPECT_EQ(read_file(out / "t.blob"), "an older blob");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"t.blob"});
  }
}

TEST(Generator, RefusesAFolderWithoutIndexPage) {
  TempDir dir;
  write_file(dir.path() / "app.js", "x");
  auto table = vexa::assetgen::build_table(dir.path(), {});
  ASSERT_FALSE(table.has_value());
  EXPECT_NE(table.error().find("index.html"), std::string::npos);

  auto missing = vexa::assetgen::build_table(dir.path() / "nope", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("not a folder"), std::string::npos);
}

TEST(Generator, OutputsNameEveryInputInTheDepfile) {
  TempDir dir;
  write_file(dir.path() / "in" / "index.html", "<p>");
  write_file(dir.path() / "in" / "sub dir" / "a b.js", "1");
  auto table = vexa::assetgen::build_table(dir.path() / "in", {});
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(vexa::assetgen::write_outputs(*table, dir.path() / "out", "t_assets", dir.path() / "out" / "t.d"));
  const std::string dep = read_file(dir.path() / "out" / "t.d");
  EXPECT_NE(dep.find("sub\\ dir/a\\ b.js"), std::string::npos) << dep;
  EXPECT_NE(dep.find("sub\\ dir \\"), std::string::npos) << dep;  // the folder: new files rebuild
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "t_assets.blob"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "t_assets.hpp"));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "t_assets.cpp.tmp"));
}

}  // namespace
