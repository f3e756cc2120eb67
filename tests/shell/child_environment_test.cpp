// Processes the shell starts itself (the engine, tools, the folder opener) get the environment
// without the values it set only for the helper processes WebKit starts; a value of the user's
// own reaches them as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/environment.hpp"
#include "platform/open_folder.hpp"
#include "platform/process.hpp"
#include "platform/tool_process.hpp"
#include "../support/test_files.hpp"

namespace vexa::platform {
namespace {

using namespace std::chrono_literals;

struct Variable {
  const char* name;
  std::optional<std::string> before;  // the user's own; nullopt: unset
};
const Variable kVariables[] = {
    {"VEXA_TEST_UNSET", std::nullopt},
    {"VEXA_TEST_OWN", "debug-blocks"},
    {"VEXA_TEST_EMPTY", ""},
};
// Each variable's value in the child, or "unset".
constexpr const char* kPrint = R"(printf '%s|%s|%s' "${VEXA_TEST_UNSET-unset}" "${VEXA_TEST_OWN-unset}" "${VEXA_TEST_EMPTY-unset}")";
constexpr const char* kAsBefore = "unset|debug-blocks|";

class ChildEnvironment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const auto& v : kVariables) {
      if (v.before) ::setenv(v.name, v.before->c_str(), 1); else ::unsetenv(v.name);
      set_for_library_helpers(v.name, "ours");
    }
  }
  test::TempDir dir_;
};

TEST_F(ChildEnvironment, OwnEnvironmentHasOursChildrenTheirs) {
  for (const auto& v : kVariables) {
    SCOPED_TRACE(v.name);
    ASSERT_NE(std::getenv(v.name), nullptr);
    EXPECT_STREQ(std::getenv(v.name), "ours");
    const std::string prefix = std::string(v.name) + "=";
    int seen = 0;
    for (const auto& entry : child_environment()) {
      if (!entry.starts_with(prefix)) continue;
      ++seen;
      EXPECT_EQ(entry.substr(prefix.size()), v.before.value_or("?"));
    }
    EXPECT_EQ(seen, v.before ? 1 : 0);
  }
  // The rest is passed on as it is.
  const std::string path = std::string("PATH=") + std::getenv("PATH");
  const auto env = child_environment();
  EXPECT_EQ(std::count(env.begin(), env.end(), path), 1);
}

TEST_F(ChildEnvironment, EveryStarterPassesIt) {
  const auto out = dir_ / "out";
  const std::string to_file = std::string(kPrint) + " > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                              out.string() + "'";
  auto wait_out = [&] {
    for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(20ms);
    std::string text = test::read_file(out);
    std::filesystem::remove(out);
    return text;
  };

  auto started = start_process({.program = "/bin/sh", .args = {"-c", to_file}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_out(), kAsBefore) << "start_process";
  terminate_and_wait(*started);

  auto tool = ToolProcess::start({.program = "/bin/sh", .args = {"-c", kPrint}});
  ASSERT_TRUE(tool) << tool.error();
  auto output = tool->wait({.limit = 10s});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->out, kAsBefore) << "tool";

  // The folder opener, found on PATH.
  test::write_file(dir_ / "bin/xdg-open", "#!/bin/sh\n" + to_file + "\n", true);
  test::ScopedEnv path("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
  ASSERT_TRUE(open_folder(dir_.path()));
  EXPECT_EQ(wait_out(), kAsBefore) << "open_folder";
}

}  // namespace
}  // namespace vexa::platform
