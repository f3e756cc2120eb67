// The real shell under a virtual display with the stand-in engine: the engine it starts is
// ended when the window closes and when the shell is killed; a shared engine is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine_fixture.hpp"
#include "lib/engine_probes.hpp"
#include "../support/window_probe.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Interpreter;
using test::TempDir;

using test::shell_window_visible;

std::optional<int> exit_status(int pid, std::chrono::milliseconds limit) {
  std::optional<int> result;
  test::wait_until([&] {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }, limit);
  return result;
}

class ShellWithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_engine_dir(work_.path() / "engine", Interpreter::system_python);
    fs::create_directories(work_.path() / "home");
  }
  void TearDown() override {
    if (shell_) test::stop(*shell_);
    for (auto& h : helpers_) test::stop(h);
  }

  void start_shell() {
    auto shell = platform::start_process({
        .program = VEXA_TEST_SHELL,
        .cwd = work_.path().native(),
        .env_set = {{"VEXA_ENGINE_DIR", (work_.path() / "engine").string()},
                    {"VEXA_ENGINE_REPORT_FILE", report().string()},
                    {"HOME", (work_.path() / "home").string()},
                    {"XDG_DATA_HOME", (work_.path() / "home/data").string()}},
        .streams = platform::Streams::inherit,
    });
    ASSERT_TRUE(shell.has_value()) << shell.error();
    shell_ = *shell;
  }

  fs::path report() const { return work_.path() / "engine-report.json"; }

  int started_engine() {
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(report()); }, 120s));
    EXPECT_TRUE(test::wait_until([] { return probe_engine_health(8000); }, 120s));
    return nlohmann::json::parse(test::read_file(report()))["pid"].get<int>();
  }

  TempDir work_;
  std::optional<platform::ChildProcess> shell_;
  std::vector<platform::ChildProcess> helpers_;
};

TEST_F(ShellWithEngine, ClosingTheShellEndsItsEngine) {
  start_shell();
  int engine = started_engine();
  ASSERT_TRUE(test::wait_until(shell_window_visible, 120s)) << "the window is shown once the engine answers";
  ::kill(shell_->pid, SIGTERM);  // the framework treats it as a close request
  EXPECT_EQ(exit_status(shell_->pid, 120s), 0);
  shell_.reset();
  EXPECT_FALSE(test::process_running(engine));
  EXPECT_FALSE(port_in_use(8000));
}

// The web view runs work of its own long after the start (a JavaScript context is released on a
// timer some 15 s in): the shell lives through it and ends cleanly. In the sanitizer build a report
// ends the process (no recovery, abort_on_error), so the exit status tells.
TEST_F(ShellWithEngine, LivesThroughTheWebViewsLateWork) {
  start_shell();
  started_engine();
  ASSERT_TRUE(test::wait_until(shell_window_visible, 120s));
  // A lifetime, not a wait for something: the shell still runs 45 s after its window came up.
  auto early = exit_status(shell_->pid, 45s);
  if (early) shell_.reset();
  ASSERT_EQ(early, std::nullopt) << "the shell ended on its own";
  ::kill(shell_->pid, SIGTERM);
  EXPECT_EQ(exit_status(shell_->pid, 120s), 0);
  shell_.reset();
}

TEST_F(ShellWithEngine, KillingTheShellEndsItsEngine) {
  start_shell();
  int engine = started_engine();
  ASSERT_TRUE(test::wait_until(shell_window_visible, 120s));
  // Past the engine thread's last announcement: the thread that asked for the engine is gone.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(test::process_running(engine));
  test::stop(*shell_);
  shell_.reset();
  EXPECT_TRUE(test::wait_until([&] { return !test::process_running(engine); }, 60s));
  EXPECT_TRUE(test::wait_until([] { return !port_in_use(8000); }, 60s));
}

TEST_F(ShellWithEngine, SharedEngineOutlivesTheShell) {
  // The page reports back through the engine: it calls the address it was given.
  const fs::path origins = work_.path() / "origins";
  ::setenv("HELPER_ORIGIN_LOG", origins.c_str(), 1);
  auto engine = test::start_helper({"serve", "8000"});
  ::unsetenv("HELPER_ORIGIN_LOG");
  helpers_.push_back(engine);
  ASSERT_TRUE(test::wait_until([] { return probe_engine_health(8000); }, 60s));
  TempDir other;
  fs::copy_file("/bin/sleep", other.path() / "vexa-studio");
  auto instance = platform::start_process({.program = (other.path() / "vexa-studio").string(), .args = {"600"}});
  ASSERT_TRUE(instance.has_value());
  helpers_.push_back(*instance);

  start_shell();
  ASSERT_TRUE(test::wait_until(shell_window_visible, 120s));
  EXPECT_TRUE(test::wait_until([&] { return test::read_file(origins).starts_with("vexa://localhost\n"); }, 30s))
      << "the embedded page received the engine address and called it";
  ::kill(shell_->pid, SIGTERM);
  EXPECT_EQ(exit_status(shell_->pid, 120s), 0);
  shell_.reset();
  EXPECT_FALSE(fs::exists(report())) << "no engine of our own";
  EXPECT_TRUE(test::process_running(engine.pid));
  EXPECT_TRUE(probe_engine_health(8000));
}

}  // namespace
}  // namespace vexa
