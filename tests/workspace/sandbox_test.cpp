#include <gtest/gtest.h>

#include "lib/workspace.hpp"
#include "lib/workspace_sandbox.hpp"
#include "temp_home.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing::spit;

// A workspace at tmp/ws with escape routes around it: a sibling whose name starts with the
// root's, an outside folder, and links inside pointing in and out.
class Sandbox : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root = tmp / "ws";
    fs::create_directories(root / "sub");
    fs::create_directories(tmp / "ws-evil");
    fs::create_directories(tmp / "outside");
    spit(tmp / "outside/secret", "s");
    spit(root / "sub/file.txt", "f");
    fs::create_directory_symlink(tmp / "outside", root / "link_out");
    fs::create_directory_symlink("sub", root / "link_in");
    fs::create_symlink(tmp / "outside/new-file", root / "dangling_out");
    fs::create_symlink("sub/later.txt", root / "dangling_in");
    fs::create_symlink("loop_b", root / "loop_a");
    fs::create_symlink("loop_a", root / "loop_b");
    ASSERT_TRUE(save_workspace_config(root.native()).has_value());
  }
  fs::path root;
};

TEST_F(Sandbox, ResolvesInsideOrRefuses) {
  const std::string r = root.native();
  const std::string outside = "path is outside the workspace: ";
  struct Case {
    std::string page;
    std::string expected;  // the resolved path, or the refusal
  };
  const Case cases[] = {
      {r, r},
      {r + "/", r},
      {r + "/.", r},
      {r + "/sub/../sub/file.txt", r + "/sub/file.txt"},
      {r + "//sub///file.txt", r + "/sub/file.txt"},
      {r + "/a/b/c.txt", r + "/a/b/c.txt"},  // nothing of it exists yet
      {r + "/missing/../sub", r + "/sub"},
      {r + "/link_in/file.txt", r + "/sub/file.txt"},
      {r + "/dangling_in", r + "/sub/later.txt"},
      {r + "/a\\..\\..\\x", r + "/a\\..\\..\\x"},  // a backslash is part of a Linux name
      {r + "-evil", outside + r + "-evil"},
      {r + "-evil/x", outside + r + "-evil/x"},
      {r + "/..", outside + tmp.native()},
      {r + "/../outside/secret", outside + tmp.native() + "/outside/secret"},
      {r + "/missing/../../outside/x", outside + tmp.native() + "/outside/x"},
      {r + "/sub/../../ws-evil", outside + r + "-evil"},
      {r + "/link_out", outside + tmp.native() + "/outside"},
      {r + "/link_out/secret", outside + tmp.native() + "/outside/secret"},
      {r + "/link_out/new/deeper", outside + tmp.native() + "/outside/new/deeper"},
      {r + "/dangling_out", outside + tmp.native() + "/outside/new-file"},
      {r + "/link_in/../link_out/secret", outside + tmp.native() + "/outside/secret"},
      {r + "/loop_a", outside + r + "/loop_a"},
      {"relative/path", outside + fs::current_path().native() + "/relative/path"},
      {"", outside},
      {"/", outside + "/"},
      {"E:\\x", "Refusing to use a path on the E: drive"},
      {"\\\\?\\e:\\x", "Refusing to use a path on the E: drive"},
  };
  for (const auto& c : cases) {
    auto resolved = sandbox_workspace_path(c.page);
    EXPECT_EQ(resolved ? resolved->native() : resolved.error(), c.expected) << c.page;
  }
}

TEST_F(Sandbox, RootReachedThroughALinkIsTheSameRoot) {
  fs::create_directory_symlink(root, tmp / "ws-link");
  ASSERT_TRUE(save_workspace_config((tmp / "ws-link").native()).has_value());
  EXPECT_EQ(sandbox_workspace_path((tmp / "ws-link/sub/file.txt").native()).value(), root / "sub/file.txt");
  EXPECT_EQ(sandbox_workspace_path((root / "sub").native()).value(), root / "sub");
  EXPECT_EQ(canonical_workspace_root().value(), root);
}

TEST_F(Sandbox, RootFailureComesFirst) {
  ::unsetenv("HOME");
  EXPECT_EQ(sandbox_workspace_path((root / "sub").native()).error(), "USERPROFILE is not set");
  EXPECT_EQ(sandbox_workspace_path("E:/x").error(), "Refusing to use a path on the E: drive");
}

TEST(Containment, ComparesWholeComponents) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"/a/b", "/a/b", true},      {"/a/b/c", "/a/b", true},   {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},       {"/x", "/", true},          {"/", "/", true},
      {"/A/B", "/a/b", false},     {"a/b", "/a/b", false},     {"/a/b/../c", "/a/b", false},
  };
  for (auto [candidate, root, inside] : cases) {
    EXPECT_EQ(is_same_or_inside(candidate, root), inside) << candidate << " in " << root;
  }
}

}  // namespace
}  // namespace vexa
