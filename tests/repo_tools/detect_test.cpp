// Which tools count as installed, and where: the status list against real folders.
#include <functional>

#include <nlohmann/json.hpp>

#include "repo_tools/file_search.hpp"
#include "repo_tools/tool_detect.hpp"
#include "repo_tools/tools_status.hpp"
#include "tools_fixture.hpp"

namespace vexa::repo_tools {
namespace {

using test::CattLayout;
using test::detect_path;
using test::make_catt;
using test::write_file;
namespace fs = std::filesystem;

[[maybe_unused]] auto* const opt_tmpfs = ::testing::AddGlobalTestEnvironment(new test::OptTmpfs);

class Detect : public test::ToolsTest {};

// Expected paths per tool, in list order; nullopt means "missing".
struct Expected {
  std::optional<fs::path> catt, rhubarb, framepack, tooncrafter, infinitetalk;
};

std::string expected_list(const Expected& e) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  auto line = [&](const char* id, const char* feature, const std::optional<fs::path>& p) {
    nlohmann::ordered_json l;
    l["id"] = id;
    l["feature"] = feature;
    l["ready"] = p.has_value();
    l["code"] = p ? "ready" : "missing";
    if (p) l["path"] = p->string();
    list.push_back(l);
  };
  line("catt", "tashkeel", e.catt);
  line("rhubarb-lip-sync", "visemes", e.rhubarb);
  line("framepack", "optional-service", e.framepack);
  line("tooncrafter", "optional-service", e.tooncrafter);
  line("infinitetalk", "optional-service", e.infinitetalk);
  return list.dump();
}

TEST_F(Detect, StatusListTable) {
  const fs::path catt = detect_path("catt");
  const fs::path rhubarb_exe = detect_path("rhubarb-lip-sync", 0);
  const fs::path rhubarb_dir = detect_path("rhubarb-lip-sync", 1);
  const fs::path framepack = detect_path("framepack", 0);
  const fs::path framepack_repos = detect_path("framepack", 1);
  const fs::path tooncrafter_repos = detect_path("tooncrafter", 1);
  const fs::path infinitetalk = detect_path("infinitetalk");
  const fs::path dl = addons();

  struct Case {
    const char* name;
    std::function<void()> setup;
    Expected expected;
  };
  const Case cases[] = {
      {"nothing installed", [] {}, {}},
      {"flat catt checkout at its detect path", [&] { make_catt(catt, {}); }, {.catt = catt}},
      {"catt sources three levels down: root is their folder",
       [&] { make_catt(catt, {.sources = "a/b/c"}); },
       {.catt = catt / "a/b/c"}},
      {"catt sources four levels down are not found",
       [&] { make_catt(catt, {.sources = "a/b/c/d"}); },
       {}},
      {"python outside .venv met first, .venv/bin/python decides",
       [&] {
         make_catt(catt, {});
         write_file(catt / "python", "not an interpreter");
       },
       {.catt = catt}},
      {"python only outside any .venv", [&] { make_catt(catt, {.python = "env/bin/python"}); }, {}},
      {"python below a nested .venv found by the search",
       [&] { make_catt(catt, {.python = "x/.venv/bin/python"}); },
       {.catt = catt}},
      {"interpreter missing", [&] { make_catt(catt, {.python = ""}); }, {}},
      {"model found four levels down", [&] { make_catt(catt, {.model = "w/a/b/c/best_eo_mlm_ns_epoch_193.pt"}); },
       {.catt = catt}},
      {"model missing", [&] { make_catt(catt, {.model = ""}); }, {}},
      {"catt in its download folder", [&] { make_catt(dl / "catt", {}); }, {.catt = dl / "catt"}},
      {"catt at detect path and download folder: detect path first",
       [&] {
         make_catt(catt, {});
         make_catt(dl / "catt", {});
       },
       {.catt = catt}},
      {"incomplete checkout at detect path, complete download",
       [&] {
         make_catt(catt, {.model = ""});
         make_catt(dl / "catt", {});
       },
       {.catt = dl / "catt"}},
      {"detect path names the rhubarb executable itself",
       [&] { write_file(rhubarb_exe, "#!/bin/sh\n", true); },
       {.rhubarb = rhubarb_exe}},
      {"rhubarb four levels below its folder detect path",
       [&] { write_file(rhubarb_dir / "a/b/c/d/rhubarb", "", true); },
       {.rhubarb = rhubarb_dir / "a/b/c/d/rhubarb"}},
      {"rhubarb five levels down is not found", [&] { write_file(rhubarb_dir / "a/b/c/d/e/rhubarb", "", true); }, {}},
      {"names compare byte for byte", [&] {
         write_file(rhubarb_dir / "x/Rhubarb", "", true);
         write_file(rhubarb_dir / "y/rhubarb.exe", "", true);
       }, {}},
      {"a source download's rhubarb folder is not the executable",
       [&] { fs::create_directories(dl / "rhubarb-lip-sync/rhubarb/src"); }, {}},
      {"a link named rhubarb that points to a folder is not the executable",
       [&] {
         fs::create_directories(dl / "rhubarb-lip-sync/src/rhubarb");
         fs::create_directories(dl / "rhubarb-lip-sync/pkg");
         fs::create_directory_symlink(dl / "rhubarb-lip-sync/src/rhubarb", dl / "rhubarb-lip-sync/pkg/rhubarb");
       }, {}},
      {"the executable below a rhubarb folder is found",
       [&] { write_file(dl / "rhubarb-lip-sync/rhubarb/bin/rhubarb", "", true); },
       {.rhubarb = dl / "rhubarb-lip-sync/rhubarb/bin/rhubarb"}},
      {"rhubarb in its download folder",
       [&] { write_file(dl / "rhubarb-lip-sync/pkg/rhubarb", "", true); },
       {.rhubarb = dl / "rhubarb-lip-sync/pkg/rhubarb"}},
      {"an empty download folder does not count", [&] { fs::create_directories(dl / "framepack"); }, {}},
      {"a download folder with an entry counts",
       [&] { write_file(dl / "framepack/README", "x"); },
       {.framepack = dl / "framepack"}},
      {"detect path listed before the download folder",
       [&] {
         fs::create_directories(framepack);
         write_file(dl / "framepack/README", "x");
       },
       {.framepack = framepack}},
      {"second detect path and an empty folder detect path",
       [&] {
         fs::create_directories(framepack_repos);
         fs::create_directories(tooncrafter_repos);
         fs::create_directories(infinitetalk);
       },
       {.framepack = framepack_repos, .tooncrafter = tooncrafter_repos, .infinitetalk = infinitetalk}},
  };
  for (const auto& c : cases) {
    test::clear_opt();
    fs::remove_all(data());
    c.setup();
    EXPECT_EQ(repo_tools_list(), expected_list(c.expected)) << c.name;
  }
}

TEST_F(Detect, CheckoutParts) {
  const fs::path catt = detect_path("catt");
  make_catt(catt, {.model = "w/best_eo_mlm_ns_epoch_193.pt", .sources = "src"});
  write_file(catt / "python", "");  // outside .venv: passed over
  auto found = find_catt_checkout();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, catt / "src");
  EXPECT_EQ(found->python, catt / ".venv/bin/python");
  EXPECT_EQ(found->model, catt / "w/best_eo_mlm_ns_epoch_193.pt");
}

TEST_F(Detect, WithoutLocalAppDataOnlyDetectPathsCount) {
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  write_file(addons() / "infinitetalk/x", "x");
  fs::create_directories(detect_path("tooncrafter"));
  EXPECT_EQ(repo_tools_list(), expected_list({.tooncrafter = detect_path("tooncrafter")}));
  EXPECT_EQ(tool_folders("infinitetalk").size(), 0u);
  EXPECT_EQ(tool_folders("no-such-tool").size(), 0u);
}

TEST_F(Detect, ToolFoldersMayListOneFolderTwice) {
  // A detect path inside the add-ons folder is not deduplicated.
  fs::create_directories(detect_path("catt"));
  write_file(addons() / "catt/x", "x");
  auto folders = tool_folders("catt");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], detect_path("catt"));
  EXPECT_EQ(folders[1], addons() / "catt");
}

TEST_F(Detect, PathsWithInvalidUtf8ReachThePageReplaced) {
  write_file(addons() / "rhubarb-lip-sync" / "\xffz" / "rhubarb", "", true);
  auto list = nlohmann::json::parse(repo_tools_list());
  EXPECT_EQ(list[1]["path"], (addons() / "rhubarb-lip-sync").string() + "/\xef\xbf\xbdz/rhubarb");
}

// The tree search on its own: depth bound, any kind of entry at the top, unsorted listing.
TEST(FileSearch, DepthAndKinds) {
  test::TempDir t;
  write_file(t / "a/b/c/d/target", "");
  EXPECT_EQ(find_file_in_tree(t.path(), "target", 4), t / "a/b/c/d/target");
  EXPECT_EQ(find_file_in_tree(t.path(), "target", 3), std::nullopt);
  EXPECT_EQ(find_file_in_tree(t / "a", "target", 3), t / "a/b/c/d/target");
  EXPECT_EQ(find_file_in_tree(t / "missing", "target", 4), std::nullopt);
  // An entry of that name counts whatever its kind.
  fs::create_directories(t / "dir/sub/name");
  EXPECT_EQ(find_file_in_tree(t / "dir", "sub", 0), t / "dir/sub");
  EXPECT_EQ(find_file_in_tree(t / "dir", "name", 0), std::nullopt);
  EXPECT_EQ(find_file_in_tree(t / "dir", "name", 1), t / "dir/sub/name");
  // Links are not followed into.
  fs::create_directories(t / "elsewhere");
  write_file(t / "elsewhere/hidden", "");
  fs::create_directory_symlink(t / "elsewhere", t / "dir/link");
  EXPECT_EQ(find_file_in_tree(t / "dir", "hidden", 3), std::nullopt);
}

}  // namespace
}  // namespace vexa::repo_tools
