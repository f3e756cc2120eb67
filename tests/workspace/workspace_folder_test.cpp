#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "lib/workspace.hpp"
#include "temp_home.hpp"

namespace vexa {
namespace {

using testing::slurp;
using testing::spit;
namespace fs = std::filesystem;

TEST(EDrive, PureTextRule) {
  const std::pair<std::string_view, bool> cases[] = {
      {"E:", true},           {"e:\\x", true},        {"E:/media", true},   {"\\\\?\\E:\\x", true},
      {"//?/e:/x", true},     {"\\\\?\\UNC\\server\\share", false},     {"EE:\\x", false},
      {"D:\\Media", false},   {"E", false},           {"", false},          {"/E:/x", false},
      {"\\\\?\\", false},     {"//?/E", false},       {"/home/e:", false},  {"\\\\?\\e:", true},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(is_e_drive_path(path), expected) << path;
}

class WorkspaceFolder : public testing::TempHome {};

TEST_F(WorkspaceFolder, ResolvesFromEveryStateOfTheSavedFile) {
  const fs::path file = tmp / "a-file";
  spit(file, "x");
  const fs::path existing = tmp / "existing";
  fs::create_directories(existing);
  const fs::path missing = tmp / "not" / "yet";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no workspace.json
    std::string source;
    fs::path folder;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "default", default_folder()},
      {"empty object", "{}", "default", default_folder()},
      {"null path", R"({"path": null})", "default", default_folder()},
      {"invalid JSON", "{\"path\": ", "default", default_folder()},
      {"not UTF-8", "{\"path\": \"" + existing.native() + "\xff\"}", "default", default_folder()},
      {"not an object", "[\"" + existing.native() + "\"]", "default", default_folder()},
      {"path not text", R"({"path": 5})", "default", default_folder()},
      {"a file", "{\"path\": \"" + file.native() + "\"}", "default", default_folder()},
      {"drive E:", R"({"path": "E:\\Media"})", "default", default_folder()},
      {"drive e:", R"({"path": "e:/media"})", "default", default_folder()},
      {"relative", R"({"path": "some/where"})", "default", default_folder()},
      {"empty text", R"({"path": ""})", "default", default_folder()},
      {"existing folder", "{\"other\": 1, \"path\": \"" + existing.native() + "\"}", "saved", existing},
      {"missing folder", "{\"path\": \"" + missing.native() + "\"}", "saved", missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::remove_all(home / "Documents");
    fs::remove_all(tmp / "not");
    if (c.content) spit(config(), *c.content);
    auto info = resolve_workspace_root();
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->source, c.source);
    EXPECT_EQ(info->path, c.folder.native());
    EXPECT_EQ(info->name, c.folder.filename().native());
    EXPECT_TRUE(fs::is_directory(c.folder));
    EXPECT_EQ(slurp(config()), config_bytes("\"" + c.folder.native() + "\""));
  }
}

TEST_F(WorkspaceFolder, WritesTheExactBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"D:\\Media\\Projects", R"("D:\\Media\\Projects")"},
      {"/srv/a \"quoted\" name", R"("/srv/a \"quoted\" name")"},
      {"/srv/caf\xc3\xa9/\xd8\xb9", "\"/srv/caf\xc3\xa9/\xd8\xb9\""},
      {"/srv/tab\there\nnl\x01", R"("/srv/tab\there\nnl\u0001")"},
  };
  for (auto [path, json] : cases) {
    ASSERT_TRUE(save_workspace_config(path).has_value());
    EXPECT_EQ(slurp(config()), config_bytes(json));
    // What was written reads back as the same text.
    EXPECT_EQ(nlohmann::json::parse(slurp(config()))["path"], path);
  }
  EXPECT_EQ(slurp(config()).back(), '}');
  // Nothing but the file itself is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(config().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(WorkspaceFolder, ProfileAndDataFoldersComeFromTheEnvironment) {
  spit(config(), "{\"path\": \"" + (tmp / "chosen").native() + "\"}");
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(resolve_workspace_root().error(), "USERPROFILE is not set");
    EXPECT_EQ(user_profile_dir().error(), "USERPROFILE is not set");
  }
  EXPECT_FALSE(fs::exists(tmp / "chosen"));

  // A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share; with no HOME either,
  // there is no place for workspace.json.
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(workspace_config_path().value(), home / ".local/share/VexaStudio/workspace.json");
  ASSERT_TRUE(resolve_workspace_root().has_value());
  EXPECT_TRUE(fs::exists(home / ".local/share/VexaStudio/workspace.json"));
  ::unsetenv("HOME");
  EXPECT_EQ(save_workspace_config("/x").error(), "LOCALAPPDATA is not set");
}

TEST_F(WorkspaceFolder, ReportsEachFailedStep) {
  // The default folder cannot be made: Documents is a file.
  spit(home / "Documents", "");
  auto info = resolve_workspace_root();
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().starts_with("create workspace folder: ")) << info.error();
  fs::remove(home / "Documents");

  // The config folder cannot be made.
  spit(data / "VexaStudio", "");
  EXPECT_EQ(resolve_workspace_root().error(), "create config dir: File exists");
  fs::remove(data / "VexaStudio");

  // workspace.json cannot be replaced: a folder holds its name.
  fs::create_directories(config());
  EXPECT_EQ(resolve_workspace_root().error(), "write config: Is a directory");
}

TEST_F(WorkspaceFolder, DefaultFolderOnDriveERefused) {
  ::setenv("HOME", "E:relative-profile", 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp);
  auto info = resolve_workspace_root();
  fs::current_path(cwd);
  EXPECT_EQ(info.error(), "The E: drive cannot be used as a Vexa Studio workspace");
  EXPECT_FALSE(fs::exists(tmp / "E:relative-profile"));
}

struct FakePicker {
  std::optional<fs::path> answer;
  mutable std::optional<platform::FolderDialogOptions> seen;
  std::optional<fs::path> operator()(const platform::FolderDialogOptions& o) const {
    seen = o;
    return answer;
  }
};

TEST_F(WorkspaceFolder, PickSavesTheChoiceForLaterResolutions) {
  FakePicker picker{.answer = tmp / "picked" / "Work"};
  auto info = workspace_pick(std::cref(picker));
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(picker.seen->title, "Choose a Vexa Studio workspace folder");
  EXPECT_EQ(picker.seen->start_folder, home / "Documents");
  EXPECT_EQ(workspace_info_json(*info),
            nlohmann::ordered_json({{"path", (tmp / "picked/Work").native()}, {"name", "Work"}, {"source", "picked"}})
                .dump());
  EXPECT_TRUE(fs::is_directory(tmp / "picked/Work"));
  auto again = resolve_workspace_root();
  EXPECT_EQ(again->source, "saved");
  EXPECT_EQ(again->path, (tmp / "picked/Work").native());
}

TEST_F(WorkspaceFolder, PickRefusalsLeaveTheSavedFileAlone) {
  ASSERT_TRUE(save_workspace_config("/kept").has_value());
  const std::string before = slurp(config());
  const std::pair<std::optional<fs::path>, std::string_view> cases[] = {
      {std::nullopt, "cancelled"},
      {fs::path("E:\\Media"), "The E: drive cannot be used as a Vexa Studio workspace. Choose a folder on this "
                              "computer's Documents drive."},
      {fs::path("e:/x"), "The E: drive cannot be used as a Vexa Studio workspace. Choose a folder on this "
                         "computer's Documents drive."},
      {tmp / "bad\xff-name", "The chosen folder's path is not valid Unicode"},
  };
  for (const auto& [answer, why] : cases) {
    FakePicker picker{.answer = answer};
    EXPECT_EQ(workspace_pick(std::cref(picker)).error(), why);
    EXPECT_EQ(slurp(config()), before);
  }
  EXPECT_FALSE(fs::exists(tmp / "bad\xff-name"));
}

TEST_F(WorkspaceFolder, PickWithoutProfileStartsHereAndNamesARootProjects) {
  ::unsetenv("HOME");
  FakePicker picker{.answer = fs::path("/")};
  auto info = workspace_pick(std::cref(picker));
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(picker.seen->start_folder, fs::path("."));
  EXPECT_EQ(info->name, "Projects");
  EXPECT_EQ(info->path, "/");

  // Without HOME or XDG_DATA_HOME the folder is prepared, then saving fails.
  ::unsetenv("XDG_DATA_HOME");
  picker.answer = tmp / "later";
  EXPECT_EQ(workspace_pick(std::cref(picker)).error(), "LOCALAPPDATA is not set");
  EXPECT_TRUE(fs::is_directory(tmp / "later"));
}

TEST(LastComponent, FollowsThePathsOwnText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"/", ""}, {"", ""}, {"/a/..", ""}, {"name", "name"},
      {".", ""},
  };
  for (auto [path, last] : cases) EXPECT_EQ(last_component(path), last) << path;
}

TEST_F(WorkspaceFolder, CommandsAnswerThroughTheDispatcher) {
  ShellContext ctx;
  Args args("workspace_resolve", "{}");
  auto reply = dispatch("workspace_resolve", args, ctx);
  ASSERT_TRUE(reply.has_value());
  const auto j = nlohmann::json::parse(reply->value());
  EXPECT_EQ(j["source"], "default");
  EXPECT_EQ(j["path"], default_folder().native());
  EXPECT_EQ(reply->value().find("{\"path\":"), 0u);  // field order: path, name, source
}

}  // namespace
}  // namespace vexa
