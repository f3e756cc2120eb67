// What an exit does to a command's long waits: a network call waiting on a silent server and a
// tool run (with a child of its own) both end as soon as the shell starts to exit, not at their
// limits, and the tool's whole process group is gone. The flag is one-way for the process, so
// this program checks both at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>

#include "../ai/raw_http_server.hpp"
#include "common/http_client.hpp"
#include "common/shutdown.hpp"
#include "platform/tool_process.hpp"

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(Shutdown, EndsNetworkCallsAndToolRuns) {
  test::RawHttpServer silent("", test::RawHttpServer::Mode::silent);
  auto call = std::async(std::launch::async, [&] {
    return http::perform({.method = "POST", .url = silent.url("/api/chat"), .body = "{}", .timeout = 600s});
  });
  auto tool = platform::ToolProcess::start({.program = "/bin/sh", .args = {"-c", "sleep 600 & sleep 600; wait"}});
  ASSERT_TRUE(tool);
  const pid_t group = tool->pid();
  auto run = std::async(std::launch::async, [&] { return tool->wait({.limit = 600s}); });
  // Both are waiting: the call on the server, the tool on its children.
  for (int i = 0; i < 6000 && silent.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);

  EXPECT_FALSE(shutdown_requested());
  request_shutdown();
  EXPECT_TRUE(shutdown_requested());

  // Not a timing assertion: the limits above are ten minutes, this only keeps a failure short.
  ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
  auto outcome = call.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, http::FailureKind::aborted) << outcome.error().text;
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  auto ended = run.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "cancelled");
  // The killed background child is reaped by whoever inherited it; wait for that, boundedly.
  bool gone = false;
  for (int i = 0; i < 6000 && !gone; ++i) {
    gone = ::kill(-group, 0) == -1 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the tool's process group outlived the exit";

  // A call that starts after the exit began ends at once too.
  auto late = http::perform({.url = silent.url("/late"), .timeout = 600s});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, http::FailureKind::aborted);
}

}  // namespace
}  // namespace vexa
