// The generator's output must compile, with warnings as errors, and carry exactly what the
// configuration says, whatever bytes the checkout's path and the configuration's texts hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/test_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string g_generator;

using vexa::test::read_file;

// Runs a program without a shell (the paths hold quotes and backslashes); stderr goes to `err`.
int run(const std::vector<std::string>& argv, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GeneratedSource : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("VEXA_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    source_ = src;
    dir_ = top_ / "check\"out \\with\\ ?\?= 'odd' $bytes \xc3\xa9";
    fs::create_directories(dir_ / "dist");
    fs::copy(source_ / "desktop-shell/icons", dir_ / "icons");
    std::ofstream(dir_ / "dist/index.html") << "<p>";
  }

  vexa::test::TempDir top_{"vexa-gen"};
  fs::path source_, dir_;
};

TEST_F(GeneratedSource, CompilesAndCarriesTheExactBytes) {
  const std::string title = "Vexa ?\?= Studio ?\?/ \"quoted\" \\back\\slash\\ ?\?\? ?\?( ?\?) ?\?' ?\?! ?\?< ?\?> ?\?- end?";
  const std::string description = "what? ?\?=\\n is not a line break \"", product = "Vexa?\?-Studio";
  auto doc = ordered_json::parse(read_file(source_ / "desktop-shell/vexa-studio.conf.json"));
  doc["build"]["frontendDist"] = (dir_ / "dist").string();
  doc["productName"] = product;
  doc["package"]["description"] = description;
  doc["app"]["windows"][0]["title"] = title;
  std::ofstream(dir_ / "conf.json", std::ios::binary) << doc.dump(2);

  const fs::path out = dir_ / "out", err = top_ / "stderr.txt";
  ASSERT_EQ(run({g_generator, "--conf", (dir_ / "conf.json").string(), "--out-dir", out.string(), "--assets",
                 "t_assets", "--depfile", (out / "record.d").string()},
                err),
            0)
      << read_file(err);
  for (const char* name : {"app_info.hpp", "app_context.cpp"}) {
    EXPECT_EQ(read_file(out / name).find("?\?"), std::string::npos) << name << ": no trigraph can form";
  }

  // A probe linked with the generated record writes back what it holds.
  std::ofstream(dir_ / "probe.cpp") << R"(#include <cstdio>
#include "app_info.hpp"
#include "lib/app_config.hpp"
static void put(const char* path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}
int main(int, char** argv) {
  const auto c = vexa::generate_context();
  put(argv[1], c.windows[0].title.data(), c.windows[0].title.size());
  put(argv[2], vexa::app_info::kDescription.data(), vexa::app_info::kDescription.size());
  put(argv[3], c.product_name.data(), c.product_name.size());
  put(argv[4], vexa::app_info::kFrontendDist.data(), vexa::app_info::kFrontendDist.size());
  put(argv[5], c.window_icon_png.data(), c.window_icon_png.size());
}
)";
  const fs::path probe = dir_ / "probe";
  ASSERT_EQ(run({VEXA_TEST_CXX, "-std=c++23", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I",
                 (source_ / "desktop-shell/src").string(), "-I", out.string(), (dir_ / "probe.cpp").string(),
                 (out / "app_context.cpp").string(), "-o", probe.string()},
                err),
            0)
      << read_file(err);
  const fs::path got = top_ / "got";
  fs::create_directories(got);
  ASSERT_EQ(run({probe.string(), (got / "title").string(), (got / "description").string(), (got / "product").string(),
                 (got / "dist").string(), (got / "icon").string()},
                err),
            0)
      << read_file(err);
  EXPECT_EQ(read_file(got / "title"), title);
  EXPECT_EQ(read_file(got / "description"), description);
  EXPECT_EQ(read_file(got / "product"), product);
  EXPECT_EQ(read_file(got / "dist"), (dir_ / "dist").string());
  EXPECT_EQ(read_file(got / "icon"), read_file(dir_ / "icons/icon.png")) << "the icon comes in whole through .incbin";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_config_generated <path of vexa-configgen>\n");
    return 2;
  }
  g_generator = argv[1];
  return RUN_ALL_TESTS();
}
