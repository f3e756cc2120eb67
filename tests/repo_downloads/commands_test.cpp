#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/command.hpp"
#include "repo_downloads/catalog.hpp"
#include "repo_downloads/code_hosting.hpp"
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

// A stand-in opener on PATH records what it was asked to open.
class FakeOpener {
 public:
  explicit FakeOpener(const fs::path& dir) : log_(dir / "opened.txt") {
    fs::create_directories(dir / "bin");
    repo::test::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + log_.string() + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    saved_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved_).c_str(), 1);
  }
  ~FakeOpener() { ::setenv("PATH", saved_.c_str(), 1); }
  std::string opened() {
    for (int i = 0; i < 500 && !fs::exists(log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return repo::test::read_file(log_);
  }

 private:
  fs::path log_;
  std::string saved_;
};

TEST(RepoCommands, OpenChoosesTheFolder) {
  Sandbox box;
  EXPECT_EQ(call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})").error(), "not_found");
  auto rhubarb = *repo::find_catalog_item("rhubarb-lip-sync");
  repo::test::write_file(rhubarb.detectPaths[0], "exe");
  {
    FakeOpener opener(box.root());
    EXPECT_EQ(call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})").value(), "null");
    EXPECT_EQ(opener.opened(), fs::path(rhubarb.detectPaths[0]).parent_path().string());
  }
  fs::remove(box.root() / "opened.txt");
  repo::test::write_file(box.addons() / "rhubarb-lip-sync" / "x", "1");
  {
    FakeOpener opener(box.root());
    EXPECT_EQ(call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})").value(), "null");
    EXPECT_EQ(opener.opened(), (box.addons() / "rhubarb-lip-sync").string());
  }
  // No opener at all: the system's reason after "open:".
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (box.root() / "empty").c_str(), 1);
  auto r = call("repo_downloads_open", R"({"id":"rhubarb-lip-sync"})");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open:No such file or directory");
}

}  // namespace
}  // namespace vexa
