#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "export_fs/exports.hpp"
#include "lib/dispatcher.hpp"
#include "../workspace/temp_home.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;
using testing::spit;

class ExportFiles : public testing::TempHome {
 protected:
  Reply run(std::string_view name, const json& args) {
    const std::string text = args.dump();
    Args a(name, text);
    ShellContext ctx;
    auto reply = dispatch(name, a, ctx);
    EXPECT_TRUE(reply.has_value()) << name;
    return reply ? *reply : fail("not found");
  }
  // The written file's path, or the error text.
  std::string write(std::string_view file_name, std::string_view bytes) {
    auto r = run("export_write_file", {{"fileName", file_name}, {"dataBase64", base64::encode(bytes)}});
    if (!r) return r.error();
    return json::parse(*r)["path"];
  }
  std::size_t count_files() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(exports_folder()), fs::directory_iterator()));
  }
};

TEST_F(ExportFiles, ResolveCreatesTheFolderAndNamesItExports) {
  auto reply = run("export_dir_resolve", json::object());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, nlohmann::ordered_json({{"path", exports_folder().native()}, {"name", "Exports"}}).dump());
  EXPECT_TRUE(fs::is_directory(exports_folder()));

  // A Documents folder that is a link: the canonical folder is answered.
  fs::remove_all(home / "Documents");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", home / "Documents");
  EXPECT_EQ(json::parse(run("export_dir_resolve", json::object()).value())["path"],
            (tmp / "elsewhere/Vexa Studio/Exports").native());
}

TEST_F(ExportFiles, FolderFailures) {
  ::unsetenv("HOME");
  EXPECT_EQ(run("export_dir_resolve", json::object()).error(), "USERPROFILE is not set");
  EXPECT_EQ(write("clip.mp4", "x"), "USERPROFILE is not set");

  ::setenv("HOME", "E:profile", 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp);
  EXPECT_EQ(run("export_dir_resolve", json::object()).error(), "Refusing to export to the E: drive");
  EXPECT_EQ(write("clip.mp4", "x"), "Refusing to export to the E: drive");
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(tmp / "E:profile"));

  ::setenv("HOME", home.c_str(), 1);
  spit(home / "Documents", "a file");
  EXPECT_EQ(write("clip.mp4", "x"), "create exports folder: Not a directory");
}

TEST_F(ExportFiles, NeverOverwritesAndNumbersInstead) {
  EXPECT_EQ(write("clip.mp4", "one"), (exports_folder() / "clip.mp4").native());
  EXPECT_EQ(write("clip.MP4", "two"), (exports_folder() / "clip (2).mp4").native());
  EXPECT_EQ(write("folder/clip.mp4", "three"), (exports_folder() / "clip (3).mp4").native());
  EXPECT_EQ(write("clip (2).mp4", "four"), (exports_folder() / "clip (2) (2).mp4").native());
  EXPECT_EQ(slurp(exports_folder() / "clip.mp4"), "one");
  EXPECT_EQ(slurp(exports_folder() / "clip (2).mp4"), "two");
  EXPECT_EQ(slurp(exports_folder() / "clip (3).mp4"), "three");
  EXPECT_EQ(slurp(exports_folder() / "clip (2) (2).mp4"), "four");

  // A link holding a name (even a dangling one) is a taken name: nothing is written through it.
  fs::create_symlink(tmp / "planted.srt", exports_folder() / "subs.srt");
  EXPECT_EQ(write("subs.srt", "1"), (exports_folder() / "subs (2).srt").native());
  EXPECT_FALSE(fs::exists(tmp / "planted.srt"));
}

TEST_F(ExportFiles, StopsAfterNineThousandNineHundredNinetyNine) {
  fs::create_directories(exports_folder());
  spit(exports_folder() / "full.wav", "");
  for (int n = 2; n <= 9999; ++n) spit(exports_folder() / ("full (" + std::to_string(n) + ").wav"), "");
  EXPECT_EQ(write("full.wav", "x"), "too many exports with the same name");
  EXPECT_EQ(count_files(), 9999u);
}

TEST_F(ExportFiles, ContentIsWrittenWholeOrNotAtAll) {
  EXPECT_EQ(write("empty.srt", ""), (exports_folder() / "empty.srt").native());
  EXPECT_EQ(fs::file_size(exports_folder() / "empty.srt"), 0u);

  std::string big(5 * 1000 * 1000 + 1, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 9));
  const std::string path = write("big.mkv", big);
  EXPECT_TRUE(slurp(path) == big);

  const std::pair<std::string_view, std::string_view> bad[] = {
      {"Zm9vYg", "base64: invalid length 6 (not a multiple of 4)"},
      {"Zm9v\r\nYmFy", "base64: invalid length 10 (not a multiple of 4)"},
      {"Zm9=", "base64: non-zero trailing bits at offset 2"},
  };
  for (auto [data, why] : bad) {
    EXPECT_EQ(run("export_write_file", {{"fileName", "bad.mp4"}, {"dataBase64", data}}).error(), why);
  }
  EXPECT_FALSE(fs::exists(exports_folder() / "bad.mp4"));
}

TEST_F(ExportFiles, RefusedNamesStillCreateTheFolderButNoFile) {
  EXPECT_EQ(write("movie.exe", "x"), "unsupported export file type: .exe");
  EXPECT_EQ(write("folder/", "x"), "export file name is empty");
  EXPECT_TRUE(fs::is_directory(exports_folder()));
  EXPECT_EQ(count_files(), 0u);
}

TEST_F(ExportFiles, ArgumentsAreDecodedInOrder) {
  EXPECT_EQ(run("export_write_file", {{"dataBase64", ""}}).error(),
            "invalid args `fileName` for command `export_write_file`: command export_write_file missing required "
            "key fileName");
  EXPECT_FALSE(run("export_write_file", {{"fileName", "a.mp4"}, {"dataBase64", 5}}).has_value());
  EXPECT_FALSE(fs::exists(exports_folder()));
}

}  // namespace
}  // namespace vexa
