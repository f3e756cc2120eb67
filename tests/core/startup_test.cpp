#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/engine_state.hpp"
#include "lib/startup.hpp"

namespace vexa {
namespace {

constexpr std::string_view kMain[] = {"main"};
constexpr fw::Grant kGrant[] = {{fw::OriginKind::local, kMain, {}}};
constexpr fw::AclEntry kEntries[] = {{"engine_url", kGrant}};
const fw::AccessTable kAccess{kEntries};
constexpr fw::WindowSpec kWindows[] = {{.label = "main", .url = "index.html", .title = "t", .visible = false}};

fw::AppHandle make_app() {
  fw::Builder builder;
  builder.manage(EngineState{});
  fw::Context ctx;
  ctx.dev = true;
  ctx.windows = kWindows;
  ctx.access = &kAccess;
  return builder.build(ctx).value().handle();
}

// A process group of two sleepers: the group leader and a child of it, like an engine and a
// worker it started.
pid_t start_group() {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    setsid();
    if (fork() == 0) execlp("sleep", "sleep", "60", nullptr);
    // The group now holds both processes; tell the test.
    if (write(ready[1], "x", 1) != 1) _exit(126);
    close(ready[1]);
    execlp("sleep", "sleep", "60", nullptr);
    _exit(127);
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) std::abort();
  close(ready[0]);
  return pid;
}

bool group_alive(pid_t pgid) { return kill(-pgid, 0) == 0; }

// The bound only keeps a failure from hanging.
void wait_group_gone(pid_t pgid) {
  for (int i = 0; i < 3000 && group_alive(pgid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(ExitCleanUp, OwnedEngineAndItsGroupEndOnExitRequestAndExitIsANoOp) {
  auto app = make_app();
  auto& state = app.state<EngineState>();
  pid_t pid = start_group();
  state.record = {.child = platform::ChildProcess{pid}, .job = platform::Job{pid}, .port = 8003, .owned = true};

  on_run_event(app, fw::RunEvent::exit_requested);
  EXPECT_EQ(kill(pid, 0), -1) << "the engine was waited for, so its pid is gone";
  wait_group_gone(pid);
  EXPECT_FALSE(group_alive(pid));
  EXPECT_FALSE(state.record.child.has_value());
  EXPECT_FALSE(state.record.job.has_value());
  EXPECT_TRUE(state.record.owned);
  EXPECT_EQ(state.record.port, 8003);

  on_run_event(app, fw::RunEvent::exit);  // nothing left to do
  on_run_event(app, fw::RunEvent::ready);  // ignored
  EXPECT_EQ(engine_base_url(state), "http://127.0.0.1:8003");
}

TEST(ExitCleanUp, SharedEngineIsLeftRunning) {
  auto app = make_app();
  auto& state = app.state<EngineState>();
  pid_t pid = start_group();
  state.record.port = 8000;  // shared: owned stays false, nothing recorded
  on_run_event(app, fw::RunEvent::exit_requested);
  on_run_event(app, fw::RunEvent::exit);
  EXPECT_TRUE(group_alive(pid));
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(ExitCleanUp, WithoutAJobOnlyTheEngineItselfEnds) {
  auto app = make_app();
  auto& state = app.state<EngineState>();
  pid_t pid = start_group();
  state.record = {.child = platform::ChildProcess{pid}, .job = std::nullopt, .port = 8000, .owned = true};
  on_run_event(app, fw::RunEvent::exit_requested);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_TRUE(group_alive(pid)) << "the worker the engine started is not ended without a job";
  kill(-pid, SIGKILL);
}

TEST(Startup, ConfigurationIsBuiltOnItsOwnThread) {
  // generate_context runs on a thread with an 8 MiB stack and comes back with the record.
  auto ctx = build_context_on_thread();
  EXPECT_EQ(ctx.product_name, "Vexa Studio");
  ASSERT_FALSE(ctx.windows.empty());
  EXPECT_EQ(ctx.windows[0].label, "main");
}

}  // namespace
}  // namespace vexa
