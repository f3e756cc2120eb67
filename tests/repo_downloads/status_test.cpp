#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "repo_downloads/catalog.hpp"
#include "repo_downloads/download_jobs.hpp"
#include "repo_downloads/download_paths.hpp"
#include "repo_downloads/download_status.hpp"
#include "repo_downloads/downloads.hpp"
#include "support.hpp"

namespace vexa::repo {
namespace {

using test::Sandbox;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

void put_job(std::string_view id, JobState state) {
  auto job = std::make_shared<DownloadJob>();
  job->state = std::move(state);
  auto& table = download_jobs();
  std::lock_guard lock(table.lock);
  table.jobs.insert_or_assign(std::string(id), std::move(job));
}

enum class Disk { none, empty_d, d, p, d_and_p };

TEST(Status, RowsOfTheStatusTable) {
  const std::string D = "D", P = "/opt/VexaStudio/tools/catt";
  struct Case {
    const char* what;
    Disk disk;
    std::optional<JobState> job;
    std::string status;
    std::optional<std::string> folder;  // "D" stands for the download folder
    std::uint64_t bytes;
    std::optional<std::uint64_t> total;
    std::uint32_t percent;
    std::optional<std::string> error;
  } cases[] = {
      {"1 no job, D", Disk::d, {}, "downloaded", D, 0, {}, 100, {}},
      {"1 D wins over P", Disk::d_and_p, {}, "downloaded", D, 0, {}, 100, {}},
      {"2 no job, P", Disk::p, {}, "present", P, 0, {}, 100, {}},
      {"3 nothing", Disk::none, {}, "available", {}, 0, {}, 0, {}},
      {"3 empty D does not count", Disk::empty_d, {}, "available", {}, 0, {}, 0, {}},
      {"4 error, D", Disk::d, JobState{"error", 5, 10, "network"}, "downloaded", D, 0, {}, 100, {}},
      {"5 error, P", Disk::p, JobState{"error", 5, 10, "network"}, "error", P, 5, 10, 0, "network"},
      {"5 error, nothing", Disk::none, JobState{"error", 0, {}, "not_found"}, "error", {}, 0, {}, 0, "not_found"},
      {"6 canceled, D", Disk::d, JobState{"canceled", 3, 9, {}}, "downloaded", D, 0, {}, 100, {}},
      {"6 downloaded, D", Disk::d, JobState{"downloaded", 0, 9, {}}, "downloaded", D, 0, {}, 100, {}},
      {"7 canceled, P", Disk::p, JobState{"canceled", 3, 9, {}}, "present", P, 0, {}, 100, {}},
      {"7 downloaded, P", Disk::p, JobState{"downloaded", 0, 9, {}}, "present", P, 0, {}, 100, {}},
      {"8 canceled, nothing", Disk::none, JobState{"canceled", 3, 9, {}}, "available", {}, 0, {}, 0, {}},
      {"9 downloaded, gone", Disk::empty_d, JobState{"downloaded", 0, 9, {}}, "error", {}, 0, 9, 0, {}},
      {"10 queued", Disk::none, JobState{}, "queued", {}, 0, {}, 0, {}},
      {"10 downloading half", Disk::none, JobState{"downloading", 50, 100, {}}, "downloading", {}, 50, 100, 50, {}},
      {"10 floor of percent", Disk::none, JobState{"downloading", 2, 3, {}}, "downloading", {}, 2, 3, 66, {}},
      {"10 never above 100", Disk::none, JobState{"downloading", 500, 100, {}}, "downloading", {}, 500, 100, 100, {}},
      {"10 no total", Disk::none, JobState{"downloading", 500, {}, {}}, "downloading", {}, 500, {}, 0, {}},
      {"10 zero total", Disk::none, JobState{"downloading", 500, 0, {}}, "downloading", {}, 500, 0, 0, {}},
      {"10 huge total", Disk::none, JobState{"downloading", UINT64_MAX - 1, UINT64_MAX, {}}, "downloading", {}, UINT64_MAX - 1, UINT64_MAX, 99, {}},
      {"10 extracting", Disk::p, JobState{"extracting", 0, 100, {}}, "extracting", P, 0, 100, 0, {}},
      {"10 empty status", Disk::d, JobState{"", 1, 4, {}}, "downloading", D, 1, 4, 25, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    auto item = *find_catalog_item("catt");
    fs::path d = box.addons() / "catt";
    if (c.disk == Disk::empty_d) fs::create_directories(d);
    if (c.disk == Disk::d || c.disk == Disk::d_and_p) test::write_file(d / "README.md", "x");
    if (c.disk == Disk::p || c.disk == Disk::d_and_p) fs::create_directories(P);
    if (c.job) put_job("catt", *c.job);

    auto s = build_download_status(item);
    EXPECT_EQ(s.status, c.status);
    std::optional<std::string> folder = c.folder;
    if (folder == D) folder = d.string();
    EXPECT_EQ(s.folder, folder);
    EXPECT_EQ(s.bytes, c.bytes);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.percent, c.percent);
    EXPECT_EQ(s.error, c.error);
  }
}

TEST(Status, JsonKeysInRecordOrder) {
  Sandbox box;
  put_job("catt", JobState{"downloading", 7, 14, {}});
  auto j = json::parse(status_json(build_download_status(*find_catalog_item("catt"))));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "nameAr", "blurb", "blurbAr", "kind", "sourceUrl",
                                            "status", "folder", "bytes", "total", "percent", "error"}));
  EXPECT_EQ(j["sourceUrl"], "https://github.com/abjadai/catt");
  EXPECT_EQ(j["percent"], 50);
  EXPECT_TRUE(j["folder"].is_null() && j["error"].is_null());

  auto list = json::parse(status_list_json());
  ASSERT_EQ(list.size(), 98u);
  EXPECT_EQ(list[0]["id"], "framepack");
  EXPECT_EQ(list[0]["status"], "available");
}

TEST(Status, FolderTextOfANonUtf8Path) {
  Sandbox box;
  vexa::test::ScopedEnv data("XDG_DATA_HOME", (box.root() / "d\xff" "ata").string());
  test::write_file(box.root() / "d\xff" "ata" / "Vexa Studio" / "addons" / "catt" / "f", "x");
  auto s = build_download_status(*find_catalog_item("catt"));
  EXPECT_EQ(s.folder, (box.root() / "d\xEF\xBF\xBD" "ata" / "Vexa Studio" / "addons" / "catt").string());
  EXPECT_TRUE(json::accept(status_json(s)));
}

TEST(Commands, CancelWithoutAJobChangesNothing) {
  Sandbox box;
  auto s = repo_downloads_cancel("catt");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "available");
  EXPECT_FALSE(find_download_job("catt"));
  EXPECT_EQ(repo_downloads_cancel("nope").error(), "unknown_repo");
  EXPECT_EQ(repo_downloads_status("nope").error(), "unknown_repo");
}

TEST(Commands, RemoveCases) {
  Sandbox box;
  // Never downloaded: the add-ons folder is still made and the job dropped.
  put_job("catt", JobState{"error", 0, {}, "network"});
  auto s = repo_downloads_remove("catt");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(fs::is_directory(box.addons()));
  EXPECT_FALSE(find_download_job("catt"));
  EXPECT_EQ(s->status, "available");

  // A downloaded copy goes, nested content included.
  test::write_file(box.addons() / "catt" / "a" / "b.txt", "x");
  s = repo_downloads_remove("catt");
  ASSERT_TRUE(s);
  EXPECT_FALSE(fs::exists(box.addons() / "catt"));

  // A download folder that links outside the add-ons folder: nothing is deleted.
  fs::path outside = box.root() / "outside";
  test::write_file(outside / "keep.txt", "precious");
  fs::create_directory_symlink(outside, box.addons() / "catt");
  put_job("catt", JobState{"downloaded", 0, {}, {}});
  auto refused = repo_downloads_remove("catt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "forbidden_path");
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(box.addons() / "catt"));
  EXPECT_TRUE(find_download_job("catt")) << "a failed remove leaves the table alone";

  // A link to a sibling whose name only starts like the add-ons folder is outside too.
  fs::remove(box.addons() / "catt");
  fs::create_directories(box.addons().string() + "x/catt");
  fs::create_directory_symlink(box.addons().string() + "x/catt", box.addons() / "catt");
  EXPECT_EQ(repo_downloads_remove("catt").error(), "forbidden_path");

  // The add-ons folder cannot be made: mkdir fails with the system's text.
  fs::remove(box.addons() / "catt");
  fs::remove_all(box.addons());
  test::write_file(box.addons(), "a file in the way");
  auto blocked = repo_downloads_remove("catt");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("mkdir:")) << blocked.error();
  EXPECT_FALSE(blocked.error().starts_with("mkdir: "));
}

// A download folder that is a link to nothing still exists as an entry: remove deletes the link
// itself, wherever it points, and never creates or touches its target.
TEST(Commands, RemoveDeletesADanglingLink) {
  for (std::string target : {"gone-inside", "../../../outside-gone", "/nonexistent/far/away"}) {
    SCOPED_TRACE(target);
    Sandbox box;
    fs::create_directories(box.addons());
    fs::create_directory_symlink(target, box.addons() / "catt");
    put_job("catt", JobState{"downloaded", 0, {}, {}});
    auto s = repo_downloads_remove("catt");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->status, "available");
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.addons() / "catt")));
    EXPECT_FALSE(fs::exists(box.addons() / target));
    EXPECT_FALSE(find_download_job("catt"));
  }
}

TEST(Commands, WithoutLocalAppData) {
  Sandbox box;
  vexa::test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  vexa::test::ScopedEnv no_home("HOME", std::nullopt);
  fs::create_directories("/opt/VexaStudio/tools/catt");
  auto list = nlohmann::json::parse(status_list_json());
  EXPECT_EQ(list.size(), 98u);
  for (const auto& e : list) {
    EXPECT_TRUE(e["status"] == (e["id"] == "catt" ? "present" : "available")) << e["id"];
  }
  EXPECT_EQ(repo_downloads_start("catt", {}).error(), "no_localappdata");
  EXPECT_EQ(repo_downloads_remove("catt").error(), "no_localappdata");
  EXPECT_EQ(download_folder("catt").error(), "no_localappdata");
  EXPECT_EQ(download_folder("zzz").error(), "unknown_repo");
  EXPECT_EQ(open_in_explorer("framepack").error(), "not_found");
}

TEST(Commands, StartAnswersWithoutAJobWhenACopyExists) {
  Sandbox box;
  fs::create_directories("/opt/VexaStudio/tools/catt");
  auto s = repo_downloads_start("catt", {.api = "http://127.0.0.1:1", .archive = "http://127.0.0.1:1"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "present");
  EXPECT_EQ(s->percent, 100u);
  EXPECT_FALSE(find_download_job("catt"));
  test::write_file(box.addons() / "tooncrafter" / "x", "1");
  EXPECT_EQ(repo_downloads_start("tooncrafter", {})->status, "downloaded");
  EXPECT_FALSE(find_download_job("tooncrafter"));
}

}  // namespace
}  // namespace vexa::repo
