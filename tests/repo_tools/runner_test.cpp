// The deadline runner against real child processes.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "../support/peak_memory.hpp"
#include "fixture.hpp"
#include "repo_tools/tool_runner.hpp"

namespace vexa::repo_tools {
namespace {

using namespace std::chrono_literals;
using platform::ToolInput;
using platform::ToolProcess;
using test::TempDir;

Result<ToolProcess> sh(const std::string& script, ToolInput input = ToolInput::null_device,
                       std::filesystem::path dir = {}) {
  return ToolProcess::start(
      {.program = "/bin/sh", .args = {"-c", script}, .working_dir = std::move(dir), .input = input});
}

TEST(ToolRunner, CollectsOutputErrorAndExitCode) {
  struct Case {
    std::string script;
    std::string out, err;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"printf 'out'; printf 'err' >&2; exit 3", "out", "err", 3},
      {"exit 0", "", "", 0},
      {"printf 'a\\nb'; exit 255", "a\nb", "", 255},
      {"cat", "", "", 0},  // the null device as input ends at once
      {"kill -TERM $$", "", "", 128 + SIGTERM},
      {"printf \"$VEXA_RUNNER_MARK\"", "mark-\xd9\x85", "", 0},
  };
  test::ScopedEnv mark("VEXA_RUNNER_MARK", "mark-\xd9\x85");
  for (const auto& c : cases) {
    auto p = sh(c.script);
    ASSERT_TRUE(p) << p.error();
    auto out = run_tool_with_deadline(std::move(*p), 10s);
    ASSERT_TRUE(out) << c.script << ": " << out.error();
    EXPECT_EQ(out->out, c.out) << c.script;
    EXPECT_EQ(out->err, c.err) << c.script;
    EXPECT_EQ(out->exit_code, c.code) << c.script;
  }
}

TEST(ToolRunner, RunsInTheGivenWorkingFolder) {
  TempDir dir;
  auto p = sh("pwd", ToolInput::null_device, dir.path());
  ASSERT_TRUE(p);
  auto out = run_tool_with_deadline(std::move(*p), 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ToolRunner, StartFailuresCarryTheSystemText) {
  TempDir dir;
  test::write_file(dir / "plain", "#!/bin/sh\nexit 0\n", false);
  EXPECT_EQ(ToolProcess::start({.program = dir / "absent"}).error(), "No such file or directory");
  EXPECT_EQ(ToolProcess::start({.program = dir / "plain"}).error(), "Permission denied");
  EXPECT_EQ(ToolProcess::start({.program = "/bin/true", .working_dir = dir / "absent"}).error(),
            "No such file or directory");
}

// More output than a pipe holds, on both streams: a runner that stopped reading one stream would
// stall the tool until its deadline.
TEST(ToolRunner, FloodOfOutputDoesNotStall) {
  auto p = sh("head -c 3000000 /dev/zero; head -c 1500000 /dev/zero >&2; exit 4");
  ASSERT_TRUE(p);
  auto out = run_tool_with_deadline(std::move(*p), 120s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out.size(), 3000000u);
  EXPECT_EQ(out->err.size(), 1500000u);
  EXPECT_EQ(out->exit_code, 4u);
}

// Far more output than anyone reads, on both streams: the first part of each is kept, the rest
// is drained and dropped, so the shell's memory does not follow what the tool writes.
TEST(ToolRunner, OutputBeyondTheKeptAmountIsDrainedAndDropped) {
  constexpr std::size_t kFlood = 300u << 20;
  static_assert(kFlood > 16 * platform::kToolStreamKept);
  test::PeakMemoryGrowth memory;
  auto p = sh("printf OUT; head -c " + std::to_string(kFlood) + " /dev/zero; printf ERR >&2; head -c " +
              std::to_string(kFlood) + " /dev/zero >&2; exit 5");
  ASSERT_TRUE(p);
  auto out = run_tool_with_deadline(std::move(*p), 300s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 5u);
  EXPECT_EQ(out->out.size(), platform::kToolStreamKept);
  EXPECT_EQ(out->err.size(), platform::kToolStreamKept);
  EXPECT_TRUE(out->out.starts_with("OUT"));
  EXPECT_TRUE(out->err.starts_with("ERR"));
  EXPECT_LT(memory.growth(), 64u << 20);
}

// Input larger than a pipe holds, echoed back: writing and reading have to interleave.
TEST(ToolRunner, LargeInputIsWrittenWhileOutputIsRead) {
  std::string input(2 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  auto p = sh("cat", ToolInput::pipe);
  ASSERT_TRUE(p);
  p->send_input(input);
  auto out = run_tool_with_deadline(std::move(*p), 30s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->out == input);
}

TEST(ToolRunner, InputIsClosedAfterWriting) {
  auto p = sh("wc -c", ToolInput::pipe);
  ASSERT_TRUE(p);
  p->send_input("12345");
  auto out = run_tool_with_deadline(std::move(*p), 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "5\n");
}

// At the deadline the tool and what it started itself are ended, not left behind. The tool would
// run for ten minutes: only the deadline can end it here.
TEST(ToolRunner, TimeoutEndsTheToolAndItsChildren) {
  TempDir dir;
  auto pidfile = dir / "child";
  auto p = sh("sleep 600 & echo $! > '" + pidfile.string() + "'; wait");
  ASSERT_TRUE(p);
  int pid = p->pid();
  auto child = test::read_pid(pidfile);
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::process_running(*child));
  auto out = run_tool_with_deadline(std::move(*p), 300ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "timeout");
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_TRUE(test::process_gone(*child));
}

// A tool that ends but leaves a child holding its output pipe cannot hold the shell past the
// deadline either.
TEST(ToolRunner, LeftoverChildHoldingThePipesIsBoundedByTheDeadline) {
  TempDir dir;
  auto pidfile = dir / "child";
  auto p = sh("sleep 30 & echo $! > '" + pidfile.string() + "'; exit 0");
  ASSERT_TRUE(p);
  auto out = run_tool_with_deadline(std::move(*p), 500ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "timeout");
  auto child = test::read_pid(pidfile);
  ASSERT_TRUE(child);
  EXPECT_TRUE(test::process_gone(*child));
}

// A tool that closes its input unread: the write fails with the system's text, the shell is not
// ended by SIGPIPE, and the tool is left to end by itself (here: once the test lets it, so the
// answer cannot have waited for it).
TEST(ToolRunner, FailedInputWriteLeavesTheToolAlone) {
  TempDir dir;
  const auto gate = dir / "gate";
  auto p = sh("exec 0<&-; while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done", ToolInput::pipe);
  ASSERT_TRUE(p);
  int pid = p->pid();
  p->send_input(std::string(4 << 20, 'x'));
  auto out = run_tool_with_deadline(std::move(*p), 600s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Broken pipe");
  EXPECT_TRUE(test::process_running(pid));
  test::write_file(gate, "");
  // It ends by itself and is reaped then: no zombie is left in the process table.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::filesystem::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ToolRunner, UnwatchedProcessIsEndedWhenDropped) {
  int pid = 0;
  {
    auto p = sh("sleep 30");
    ASSERT_TRUE(p);
    pid = p->pid();
  }
  EXPECT_TRUE(test::process_gone(pid));
}

}  // namespace
}  // namespace vexa::repo_tools
