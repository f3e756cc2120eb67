#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "common/base64.hpp"
#include "lib/dispatcher.hpp"
#include "lib/workspace.hpp"
#include "temp_home.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;
using testing::spit;

class FileCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root = tmp / "ws";
    fs::create_directories(root);
    fs::create_directories(tmp / "outside");
    spit(tmp / "outside/secret", "secret");
    ASSERT_TRUE(save_workspace_config(root.native()).has_value());
  }

  // Runs a command through the dispatcher as the bridge would.
  Reply run(std::string_view name, const json& args) {
    const std::string text = args.dump();
    Args a(name, text);
    ShellContext ctx;
    auto reply = dispatch(name, a, ctx);
    EXPECT_TRUE(reply.has_value()) << name;
    return reply ? *reply : fail("not found");
  }
  std::string ok(std::string_view name, const json& args) {
    auto r = run(name, args);
    EXPECT_TRUE(r.has_value()) << name << " " << args.dump() << ": " << r.error();
    return r.value_or("");
  }
  std::string err(std::string_view name, const json& args) {
    auto r = run(name, args);
    EXPECT_FALSE(r.has_value()) << name << " " << args.dump() << " answered " << r.value_or("");
    return r.has_value() ? "" : r.error();
  }
  std::string p(std::string_view rel) const { return (root / rel).native(); }

  fs::path root;
};

TEST_F(FileCommands, WriteCreatesParentsAndReadReturnsTheSameBytes) {
  std::string bytes;
  for (int i = 0; i < 256 * 3 + 1; ++i) bytes.push_back(static_cast<char>(i * 7));
  EXPECT_EQ(ok("workspace_write_file", {{"path", p("projects/a/b/file.bin")}, {"data", base64::encode(bytes)}}),
            "null");
  EXPECT_EQ(slurp(root / "projects/a/b/file.bin"), bytes);
  EXPECT_EQ(ok("workspace_read_file", {{"path", p("projects/a/b/file.bin")}}), "\"" + base64::encode(bytes) + "\"");

  // A bigger file crosses the transfer's piece size several times, with a ragged end.
  std::string big(3 * 64 * 1024 * 3 + 5, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
  ok("workspace_write_file", {{"path", p("big.bin")}, {"data", base64::encode(big)}});
  EXPECT_EQ(slurp(root / "big.bin"), big);
  EXPECT_EQ(json::parse(ok("workspace_read_file", {{"path", p("big.bin")}})), base64::encode(big));

  // Empty content: an empty file, read back as the empty text; a second write replaces.
  ok("workspace_write_file", {{"path", p("empty")}, {"data", ""}});
  EXPECT_TRUE(fs::exists(root / "empty"));
  EXPECT_EQ(ok("workspace_read_file", {{"path", p("empty")}}), "\"\"");
  ok("workspace_write_file", {{"path", p("big.bin")}, {"data", base64::encode("short")}});
  EXPECT_EQ(slurp(root / "big.bin"), "short");
}

TEST_F(FileCommands, BadBase64KeepsTheFileAndTheCreatedParents) {
  spit(root / "kept.json", "old");
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYg", "base64: invalid length 6 (not a multiple of 4)"},
      {"Zm9v\nYmFy", "base64: invalid length 9 (not a multiple of 4)"},
      {"Zm9\nYmFy", "base64: invalid character 0x0A at offset 3"},
      {"Zh==", "base64: non-zero trailing bits at offset 1"},
  };
  for (const auto& [data, why] : cases) {
    EXPECT_EQ(err("workspace_write_file", {{"path", p("kept.json")}, {"data", data}}), why);
    EXPECT_EQ(err("workspace_write_file", {{"path", p("new/dir/x.json")}, {"data", data}}), why);
  }
  EXPECT_EQ(slurp(root / "kept.json"), "old");
  EXPECT_TRUE(fs::is_directory(root / "new/dir"));
  EXPECT_FALSE(fs::exists(root / "new/dir/x.json"));
}

TEST_F(FileCommands, EscapesAreRefusedBeforeAnythingHappens) {
  fs::create_directory_symlink(tmp / "outside", root / "link_out");
  fs::create_symlink(tmp / "outside/planted", root / "dangling_out");
  const std::string paths[] = {
      (tmp / "outside/secret").native(), root.native() + "-evil/x",  p("../outside/secret"),
      p("link_out/secret"),              p("dangling_out"),           p("missing/../../outside/secret"),
  };
  const std::string data = base64::encode("pwned");
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const std::string why = err("workspace_write_file", {{"path", path}, {"data", data}});
    EXPECT_TRUE(why.starts_with("path is outside the workspace: " + tmp.native())) << why;
    EXPECT_TRUE(err("workspace_read_file", {{"path", path}}).starts_with("path is outside the workspace: "));
    EXPECT_TRUE(err("workspace_list", {{"path", path}}).starts_with("path is outside the workspace: "));
    EXPECT_TRUE(err("workspace_mkdir", {{"path", path + "/d"}}).starts_with("path is outside the workspace: "));
    EXPECT_TRUE(err("workspace_remove", {{"path", path}, {"recursive", true}}).starts_with("path is outside"));
    EXPECT_TRUE(err("workspace_rename", {{"from", path}, {"to", p("stolen")}}).starts_with("path is outside"));
    if (path != p("dangling_out")) {
      EXPECT_TRUE(err("workspace_stat", {{"path", path}}).starts_with("path is outside the workspace: "));
    }
  }
  // A missing entry whose folder is inside is examined as given: through a dangling link
  // nothing exists, and nothing is learnt about the outside.
  EXPECT_FALSE(json::parse(ok("workspace_stat", {{"path", p("dangling_out")}}))["exists"]);
  EXPECT_TRUE(err("workspace_rename", {{"from", p("x")}, {"to", (tmp / "outside/x").native()}})
                  .starts_with("path is outside the workspace: "));
  EXPECT_EQ(slurp(tmp / "outside/secret"), "secret");
  EXPECT_FALSE(fs::exists(tmp / "outside/planted"));
  EXPECT_FALSE(fs::exists(tmp / "ws-evil"));
  EXPECT_EQ(err("workspace_read_file", {{"path", "E:\\x"}}), "Refusing to use a path on the E: drive");
  EXPECT_EQ(err("workspace_stat", {{"path", "e:/x"}}), "Refusing to use a path on the E: drive");
}

TEST_F(FileCommands, ListNamesEntriesAndTheirKinds) {
  fs::create_directories(root / "list/folder");
  spit(root / "list/file.txt", "");
  fs::create_directory_symlink(root / "list/folder", root / "list/folder-link");
  fs::create_symlink(root / "list/file.txt", root / "list/file-link");
  spit(root / "list/bad\xff.txt", "");
  auto entries = nlohmann::ordered_json::parse(ok("workspace_list", {{"path", p("list")}}));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : entries) {
    EXPECT_EQ(e.begin().key(), "name");  // field order: name, kind
    got.emplace_back(e["name"], e["kind"]);
  }
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bad\xef\xbf\xbd.txt", "file"}, {"file-link", "file"},        {"file.txt", "file"},
      {"folder", "directory"},         {"folder-link", "file"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ok("workspace_list", {{"path", p("list/folder")}}), "[]");
  EXPECT_EQ(json::parse(ok("workspace_list", {{"path", root.native()}})).size(), 1u);
  EXPECT_EQ(err("workspace_list", {{"path", p("nope")}}), "read_dir: No such file or directory");
  EXPECT_EQ(err("workspace_list", {{"path", p("list/file.txt")}}), "read_dir: Not a directory");
}

TEST_F(FileCommands, MkdirMakesEveryLevelAndAcceptsTheRoot) {
  EXPECT_EQ(ok("workspace_mkdir", {{"path", root.native()}}), "null");
  EXPECT_EQ(ok("workspace_mkdir", {{"path", p("a/b/c")}}), "null");
  EXPECT_EQ(ok("workspace_mkdir", {{"path", p("a/b/c")}}), "null");
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  spit(root / "plain", "");
  EXPECT_EQ(err("workspace_mkdir", {{"path", p("plain")}}), "mkdir: File exists");
  EXPECT_EQ(err("workspace_mkdir", {{"path", p("plain/x")}}), "mkdir: Not a directory");
}

TEST_F(FileCommands, RemoveRefusesTheRootAndRemovesTheRest) {
  for (const std::string& path : {root.native(), root.native() + "/", root.native() + "/.", p("a/..")}) {
    for (bool recursive : {true, false}) {
      EXPECT_EQ(err("workspace_remove", {{"path", path}, {"recursive", recursive}}),
                "refusing to remove the workspace root");
    }
  }
  fs::create_directory_symlink(root, root / "self");
  EXPECT_EQ(err("workspace_remove", {{"path", p("self")}, {"recursive", true}}),
            "refusing to remove the workspace root");
  EXPECT_TRUE(fs::is_directory(root));

  EXPECT_EQ(ok("workspace_remove", {{"path", p("missing")}, {"recursive", false}}), "null");
  fs::create_directories(root / "full/inner");
  EXPECT_EQ(err("workspace_remove", {{"path", p("full")}, {"recursive", false}}), "remove_dir: Directory not empty");
  fs::create_directories(root / "empty");
  EXPECT_EQ(ok("workspace_remove", {{"path", p("empty")}, {"recursive", false}}), "null");
  EXPECT_FALSE(fs::exists(root / "empty"));

  // A tree holding a link to the outside loses the link, never what it points to.
  fs::create_directory_symlink(tmp / "outside", root / "full/inner/out");
  EXPECT_EQ(ok("workspace_remove", {{"path", p("full")}, {"recursive", true}}), "null");
  EXPECT_FALSE(fs::exists(root / "full"));
  EXPECT_EQ(slurp(tmp / "outside/secret"), "secret");

  spit(root / "f.txt", "x");
  EXPECT_EQ(ok("workspace_remove", {{"path", p("f.txt")}, {"recursive", false}}), "null");
  EXPECT_FALSE(fs::exists(root / "f.txt"));
}

// An entry the user may not look at is not a missing one: the remove must fail, not answer null
// with the entry still there. Run in a child that is an ordinary user, as root sees everything.
TEST_F(FileCommands, RemoveOfAnEntryThatCannotBeExaminedFails) {
  spit(root / "locked/f.txt", "x");
  const auto others_rx = fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& p : {tmp, data, data / "VexaStudio", config()}) fs::permissions(p, others_rx, fs::perm_options::add);
  fs::permissions(root / "locked", fs::perms::none);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        std::fputs(err("workspace_remove", {{"path", p("locked/f.txt")}, {"recursive", false}}).c_str(), stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^remove_file: Permission denied$");
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(root / "locked/f.txt"));
}

TEST_F(FileCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  spit(root / "f.txt", "x");
  EXPECT_EQ(err("workspace_remove", {{"path", p("f.txt")}}),
            "invalid args `recursive` for command `workspace_remove`: command workspace_remove missing required "
            "key recursive");
  EXPECT_FALSE(err("workspace_remove", {{"path", p("f.txt")}, {"recursive", "false"}}).empty());
  EXPECT_FALSE(err("workspace_write_file", {{"path", 5}, {"data", ""}}).empty());
  EXPECT_FALSE(err("workspace_write_file", {{"path", p("g.txt")}}).empty());
  EXPECT_TRUE(fs::exists(root / "f.txt"));
  EXPECT_FALSE(fs::exists(root / "g.txt"));
  EXPECT_EQ(ok("workspace_mkdir", {{"path", p("x")}, {"unused", 1}}), "null");
}

TEST_F(FileCommands, RenameReplacesTheTargetAndMakesItsParents) {
  spit(root / "a.tmp", "new");
  spit(root / "a.json", "old");
  EXPECT_EQ(ok("workspace_rename", {{"from", p("a.tmp")}, {"to", p("a.json")}}), "null");
  EXPECT_EQ(slurp(root / "a.json"), "new");
  EXPECT_FALSE(fs::exists(root / "a.tmp"));
  EXPECT_EQ(ok("workspace_rename", {{"from", p("a.json")}, {"to", p("deep/er/b.json")}}), "null");
  EXPECT_EQ(slurp(root / "deep/er/b.json"), "new");
  EXPECT_EQ(err("workspace_rename", {{"from", p("gone")}, {"to", p("c")}}), "rename: No such file or directory");
  spit(root / "plain", "");
  EXPECT_EQ(err("workspace_rename", {{"from", p("deep/er/b.json")}, {"to", p("plain/x")}}),
            "create parent: File exists");
}

TEST_F(FileCommands, StatAnswersForPresentAndMissingEntries) {
  spit(root / "f.bin", "12345");
  ASSERT_EQ(std::system(("touch -m -d @1.9999999 '" + p("f.bin") + "'").c_str()), 0);
  EXPECT_EQ(ok("workspace_stat", {{"path", p("f.bin")}}),
            R"({"exists":true,"is_dir":false,"is_file":true,"size":5,"mtime_ms":1999})");
  ASSERT_EQ(std::system(("touch -m -d @-5 '" + p("f.bin") + "'").c_str()), 0);
  EXPECT_EQ(json::parse(ok("workspace_stat", {{"path", p("f.bin")}}))["mtime_ms"], 0);

  auto dir = json::parse(ok("workspace_stat", {{"path", root.native()}}));
  EXPECT_TRUE(dir["exists"]);
  EXPECT_TRUE(dir["is_dir"]);
  EXPECT_FALSE(dir["is_file"]);

  const std::string none = R"({"exists":false,"is_dir":false,"is_file":false,"size":0,"mtime_ms":0})";
  EXPECT_EQ(ok("workspace_stat", {{"path", p("missing")}}), none);
  EXPECT_EQ(ok("workspace_stat", {{"path", p("missing/deeper")}}), none);
  EXPECT_EQ(ok("workspace_stat", {{"path", p("f.bin/below")}}), none);
  fs::create_symlink("gone", root / "dangling");
  EXPECT_EQ(ok("workspace_stat", {{"path", p("dangling")}}), none);
  EXPECT_TRUE(err("workspace_stat", {{"path", (tmp / "outside/missing").native()}})
                  .starts_with("path is outside the workspace: "));
  EXPECT_TRUE(err("workspace_stat", {{"path", (tmp / "outside/secret").native()}})
                  .starts_with("path is outside the workspace: "));
}

TEST_F(FileCommands, OddPathsFailCleanly) {
  fs::create_directories(root / "dir");
  EXPECT_EQ(err("workspace_read_file", {{"path", p("dir")}}), "read: Is a directory");
  EXPECT_EQ(err("workspace_read_file", {{"path", p("nope.bin")}}), "read: No such file or directory");
  EXPECT_EQ(err("workspace_write_file", {{"path", p("dir")}, {"data", ""}}), "write: Is a directory");
  // A NUL byte never shortens a path behind the sandbox's back.
  EXPECT_EQ(err("workspace_write_file", {{"path", p(std::string("a\0b", 3))}, {"data", ""}}),
            "write: file name contained an unexpected NUL byte");
  EXPECT_TRUE(err("workspace_write_file",
                  {{"path", p(std::string("x\0/../../outside/y", 18))}, {"data", ""}})
                  .starts_with("path is outside the workspace: "));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_FALSE(fs::exists(tmp / "outside/y"));
}

TEST_F(FileCommands, EveryCommandNeedsTheProfile) {
  ::unsetenv("HOME");
  EXPECT_EQ(err("workspace_list", {{"path", root.native()}}), "USERPROFILE is not set");
  EXPECT_EQ(err("workspace_write_file", {{"path", p("x")}, {"data", ""}}), "USERPROFILE is not set");
  EXPECT_EQ(err("workspace_stat", {{"path", root.native()}}), "USERPROFILE is not set");
  EXPECT_EQ(err("workspace_stat", {{"path", p("missing")}}), "USERPROFILE is not set");
  EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(FileCommands, ADeletedRootIsMadeAgain) {
  fs::remove_all(root);
  EXPECT_EQ(ok("workspace_write_file", {{"path", p("a.txt")}, {"data", base64::encode("a")}}), "null");
  EXPECT_EQ(slurp(root / "a.txt"), "a");
}

}  // namespace
}  // namespace vexa
