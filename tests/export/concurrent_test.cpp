#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "../workspace/temp_home.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

class ConcurrentExports : public testing::TempHome {};

// Separate processes writing the same name at the same moment each get a file of their own.
TEST_F(ConcurrentExports, ProcessesNeverShareAName) {
  const char* writer = std::getenv("VEXA_EXPORT_WRITER");
  ASSERT_NE(writer, nullptr);
  const fs::path gate = tmp / "go";
  constexpr int kWriters = 12;
  std::string script;
  for (int i = 0; i < kWriters; ++i) {
    script += "'" + std::string(writer) + "' clip.mp4 content-" + std::to_string(i) + " '" + gate.native() +
              "' > '" + (tmp / ("out-" + std::to_string(i))).native() + "' & ";
  }
  script += "sleep 0.3; touch '" + gate.native() + "'; wait";
  ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0);

  const fs::path exports = exports_folder();
  std::set<std::string> paths, contents;
  for (int i = 0; i < kWriters; ++i) {
    const std::string out = slurp(tmp / ("out-" + std::to_string(i)));
    ASSERT_FALSE(out.starts_with("error")) << out;
    const std::string path = nlohmann::json::parse(out)["path"];
    EXPECT_EQ(fs::path(path).parent_path(), exports);
    EXPECT_TRUE(paths.insert(path).second) << "written twice: " << path;
    EXPECT_EQ(slurp(path), "content-" + std::to_string(i));
  }
  EXPECT_TRUE(paths.contains((exports / "clip.mp4").native()));
  EXPECT_TRUE(paths.contains((exports / ("clip (" + std::to_string(kWriters) + ").mp4")).native()));
}

}  // namespace
}  // namespace vexa
