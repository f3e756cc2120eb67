#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/command.hpp"
#include "repo_downloads/catalog.hpp"
#include "repo_downloads/code_hosting.hpp"
#include "../support/fake_opener.hpp"
#include "support.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using repo::test::Sandbox;

Reply call(std::string_view name, std::string_view json) {
  for (const auto& entry : repo_download_commands()) {
    if (entry.name == name) {
      Args args(name, json);
      ShellContext ctx;
      return entry.run(args, ctx);
    }
  }
  return fail("no such command");
}

TEST(RepoCommands, NamesAndArguments) {
  Sandbox box;
  std::vector<std::string_view> names;
  for (const auto& e : repo_download_commands()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"repo_downloads_list", "repo_downloads_status", "repo_downloads_start",
                                                  "repo_downloads_cancel", "repo_downloads_remove", "repo_downloads_open"}));
  auto list = call("repo_downloads_list", R"({"ignored":1})");
  ASSERT_TRUE(list);
  EXPECT_EQ(nlohmann::json::parse(*list).size(), 98u);
  for (auto name : {"repo_downloads_status", "repo_downloads_start", "repo_downloads_cancel", "repo_downloads_remove",
                    "repo_downloads_open"}) {
    SCOPED_TRACE(name);
    auto missing = call(name, "{}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("id"), std::string::npos) << missing.error();
    auto wrong = call(name, R"({"id":7})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(call(name, R"({"id":"Catt"})").error(), "unknown_repo");
  }
  auto status = nlohmann::json::parse(call("repo_downloads_status", R"({"id":"catt"})").value());
  EXPECT_EQ(status["status"], "available");
  EXPECT_EQ(status["sourceUrl"], "https://github.com/abjadai/catt");
}

TEST(RepoCommands, OpenChoosesTheFolder) {
  Sandbox box;
  EXPECT_EQ(call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})").error(), "not_found");
  auto rhubarb = *repo::find_catalog_item("rhubarb-lip-sync");
  repo::test::write_file(rhubarb.detectPaths[0], "exe");
  {
    test::FakeOpener opener(box.root());
    EXPECT_EQ(call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})").value(), "null");
    EXPECT_EQ(opener.opened(), fs::path(rhubarb.detectPaths[0]).parent_path().string());
  }
  repo::test::write_file(box.addons() / "rhubarb-lip-sync" / "x", "1");
  {
    test::FakeOpener opener(box.root());
    EXPECT_EQ(call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})").value(), "null");
    EXPECT_EQ(opener.opened(), (box.addons() / "rhubarb-lip-sync").string());
  }
  // No opener at all: the system's reason after "open:".
  test::ScopedEnv no_opener("PATH", (box.root() / "empty").string());
  auto r = call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open:No such file or directory");
}

}  // namespace
}  // namespace vexa
