// The five commands as the dispatcher calls them: argument decoding and opening a folder.
#include <nlohmann/json.hpp>

#include "common/command.hpp"
#include "../support/fake_opener.hpp"
#include "tools_fixture.hpp"

namespace vexa {
namespace {

using test::write_file;
namespace fs = std::filesystem;

Reply call(std::string_view name, std::string_view json) {
  for (const auto& entry : repo_tool_commands()) {
    if (entry.name == name) {
      Args args(name, json);
      ShellContext ctx;
      return entry.run(args, ctx);
    }
  }
  ADD_FAILURE() << "no command " << name;
  return fail("");
}

class ToolCommands : public test::ToolsTest {
 protected:
  std::string opened() { return opener_.opened(); }
  test::FakeOpener opener_{home_.path()};
};

TEST_F(ToolCommands, AllFiveAreRegistered) {
  std::vector<std::string_view> names;
  for (const auto& e : repo_tool_commands()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"repo_tools_list", "repo_tools_tashkeel", "repo_tools_visemes",
                                                  "repo_tools_visemes_sample", "repo_tools_open"}));
}

TEST_F(ToolCommands, ArgumentsAreDecodedBeforeAnythingRuns) {
  for (auto [name, json] : {std::pair{"repo_tools_tashkeel", "{}"}, {"repo_tools_tashkeel", R"({"text": 5})"},
                            {"repo_tools_visemes", R"({"audio_path": "x.wav"})"}, {"repo_tools_open", "{}"}}) {
    auto reply = call(name, json);
    ASSERT_FALSE(reply) << name;
    EXPECT_NE(reply.error().find(name), std::string::npos) << reply.error();
  }
  EXPECT_EQ(call("repo_tools_tashkeel", R"({"text": "  ", "extra": 1})"), R"({"ok":true,"code":"ok","text":"","model":"eo"})");
  EXPECT_EQ(call("repo_tools_visemes", R"({"audioPath": "x.wav"})"), R"({"ok":false,"code":"missing"})");
  EXPECT_EQ(call("repo_tools_visemes_sample", "{}"), R"({"ok":false,"code":"missing"})");
  auto list = nlohmann::json::parse(*call("repo_tools_list", "{}"));
  ASSERT_EQ(list.size(), 5u);
  for (const auto& line : list) EXPECT_FALSE(line.contains("path"));
}

TEST_F(ToolCommands, OpenUsesTheDownloadFolderFirst) {
  EXPECT_EQ(call("repo_tools_open", R"({"id": "Framepack"})"), fail("unknown_repo"));
  EXPECT_EQ(call("repo_tools_open", R"({"id": "framepack"})"), fail("not_found"));
  fs::create_directories(addons() / "framepack");  // empty: does not count
  EXPECT_EQ(call("repo_tools_open", R"({"id": "framepack"})"), fail("not_found"));

  fs::create_directories(test::detect_path("framepack"));
  EXPECT_EQ(call("repo_tools_open", R"({"id": "framepack"})"), "null");
  EXPECT_EQ(opened(), test::detect_path("framepack").string());

  write_file(addons() / "framepack/README", "x");
  EXPECT_EQ(call("repo_tools_open", R"({"id": "framepack"})"), "null");
  EXPECT_EQ(opened(), (addons() / "framepack").string());
  // The list still names the detect path for the same tool.
  EXPECT_EQ(nlohmann::json::parse(*call("repo_tools_list", "{}"))[2]["path"], test::detect_path("framepack").string());

  write_file(test::detect_path("rhubarb-lip-sync", 0), "", true);
  EXPECT_EQ(call("repo_tools_open", R"({"id": "rhubarb-lip-sync"})"), "null");
  EXPECT_EQ(opened(), test::detect_path("rhubarb-lip-sync", 0).parent_path().string());

  fs::remove(opener_.bin() / "xdg-open");
  test::ScopedEnv only_bin("PATH", opener_.bin().string());
  auto reply = call("repo_tools_open", R"({"id": "framepack"})");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "open:No such file or directory");
}

}  // namespace
}  // namespace vexa
