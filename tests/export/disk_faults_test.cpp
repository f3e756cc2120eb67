// Runs in a private mount namespace: the Exports folder becomes a tiny or read-only tmpfs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "export_fs/exports.hpp"
#include "lib/workspace.hpp"
#include "lib/workspace_files.hpp"
#include "../workspace/temp_home.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;

class DiskFaults : public testing::TempHome {
 protected:
  void mount_tmpfs(const fs::path& at, const std::string& options) {
    fs::create_directories(at);
    ASSERT_EQ(std::system(("mount -t tmpfs -o " + options + " tmpfs '" + at.native() + "'").c_str()), 0);
    mounted_.push_back(at);
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
      (void)std::system(("umount '" + it->native() + "'").c_str());
    }
    TempHome::TearDown();
  }
  std::vector<fs::path> mounted_;
};

TEST_F(DiskFaults, AFullDiskLeavesNoPartialExport) {
  mount_tmpfs(exports_folder(), "size=64k");
  const std::string big(1 << 20, 'v');
  auto reply = export_write_file("clip.mp4", base64::encode(big));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "write export: No space left on device");
  EXPECT_TRUE(fs::is_empty(exports_folder()));

  // What fits is still written, under the plain name.
  auto small = export_write_file("clip.mp4", base64::encode("fits"));
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_EQ(nlohmann::json::parse(*small)["path"], (exports_folder() / "clip.mp4").native());
}

TEST_F(DiskFaults, ARefusedCreationIsReportedAndNotRetried) {
  mount_tmpfs(exports_folder(), "ro");
  EXPECT_EQ(export_write_file("clip.mp4", "").error(), "create export file: Read-only file system");
}

TEST_F(DiskFaults, WorkspaceWriteReportsAFullDisk) {
  const fs::path root = tmp / "ws";
  mount_tmpfs(root, "size=64k");
  ASSERT_TRUE(save_workspace_config(root.native()).has_value());
  EXPECT_EQ(workspace_write_file((root / "a.bin").native(), base64::encode(std::string(1 << 20, 'x'))).error(),
            "write: No space left on device");
}

}  // namespace
}  // namespace vexa
