// Process list, TCP owner table and ending a port's owners, against real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "canned_server.hpp"
#include "engine_fixture.hpp"
#include "lib/engine_probes.hpp"
#include "platform/fs.hpp"
#include "platform/proc_list.hpp"
#include "platform/tcp_owners.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::TcpTableKind;

// Sample in the kernel's /proc/net/tcp layout: a header, six parseable rows and a final line the
// parser must drop. Row 3 carries inode 0.
constexpr std::string_view kProcNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1F40 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 1002 1 0 20 4 30 10 -1\n"
    "   2: 00000000:1F41 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1003 1 0 100 0 0 10 0\n"
    "   3: 0100007F:1F40 0100007F:C351 06 00000000:00000000 03:00000A2B 00000000     0        0 0 3 0\n"
    "   4: 0100007F:1F42 0100007F:C352 01 00000000:00000000 00:00000000 00000000     0        0 1004 1 0 20 4 30 10 -1\n"
    "   5: 0100007F:1F43 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1005 1 0 100 0 0 10 0\n"
    "   6: garbage line\n";

TEST(TcpOwners, ParsesTheKernelTable) {
  auto rows = platform::parse_proc_net_tcp(kProcNetTcp);
  // Six rows: the header and the garbage line are not counted.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].local_port, 8000);
  EXPECT_EQ(rows[0].state, 0x0A);
  EXPECT_EQ(rows[0].inode, 1001u);
  EXPECT_EQ(rows[3].inode, 0u);
  EXPECT_EQ(rows[5].local_port, 8003);
}

// owner_rows joins each row's inode to the pids in owners and, for listeners, keeps only listening
// rows. An inode missing from the map, or inode 0, gives owner 0, which selection drops.
TEST(TcpOwners, PortOwnersByTableKind) {
  // 1001 is shared by a parent and the child it forked; 300 holds two sockets; 1005 has no
  // known owner; the TIME_WAIT row has none at all.
  platform::SocketOwners owners{{1001, {300, 301}}, {1002, {300}}, {1003, {400}}, {1004, {500}}};
  auto rows = platform::parse_proc_net_tcp(kProcNetTcp);
  struct Case {
    TcpTableKind kind;
    std::uint16_t port;
    std::vector<int> pids;
  } cases[] = {
      {TcpTableKind::listeners, 8000, {300, 301}},
      {TcpTableKind::all, 8000, {300, 301}},
      {TcpTableKind::listeners, 8001, {400}},
      {TcpTableKind::listeners, 8002, {}},  // only an established connection
      {TcpTableKind::all, 8002, {500}},
      {TcpTableKind::all, 8003, {}},  // owner unknown: row carries 0, never killed
      {TcpTableKind::all, 9999, {}},
  };
  for (const auto& c : cases) {
    auto table = platform::owner_rows(rows, owners, c.kind);
    // Selection keeps first-seen order, so pid order follows the map's vector order.
    EXPECT_EQ(select_port_owners(table, c.port), c.pids) << "port " << c.port;
  }
}

TEST(TcpOwners, SelectionSkipsZeroAndRepeats) {
  std::vector<platform::TcpOwnerRow> rows{
      {.local_port = 8000, .owner_pid = 0},  {.local_port = 8000, .owner_pid = 77},
      {.local_port = 8001, .owner_pid = 12}, {.local_port = 8000, .owner_pid = 5},
      {.local_port = 8000, .owner_pid = 77}, {.local_port = 8000, .owner_pid = 0},
  };
  // Zeros and repeats are dropped and first-seen order kept: 77, then 5. The 8001 row is ignored.
  EXPECT_EQ(select_port_owners(rows, 8000), (std::vector<int>{77, 5}));
}

TEST(TcpOwners, FindsTheRealOwnerOfAListener) {
  test::CannedServer server("", test::CannedServer::Mode::silent);
  auto table = platform::tcp_owner_table(TcpTableKind::listeners);
  ASSERT_TRUE(table.has_value()) << table.error();
  // The listener lives in this process, so its only owner is our own pid.
  EXPECT_EQ(select_port_owners(*table, server.port()), (std::vector<int>{platform::current_pid()}));
}

TEST(KillPortListeners, EndsTheOwnerAndItsDescendants) {
  auto port = test::free_port();
  auto helper = test::start_helper({"serve", std::to_string(port), "with-child"});
  ASSERT_TRUE(test::wait_until([&] { return port_in_use(port); }, 60s));
  auto snapshot = platform::process_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  auto tree = platform::process_tree(*snapshot, helper.pid);
  ASSERT_EQ(tree.size(), 2u) << "the helper's sleeping child";

  kill_port_listeners(port);
  // Each pid is waited for, because an ending process may still show briefly after
  // kill_port_listeners returns.
  for (int pid : tree) EXPECT_TRUE(test::wait_until([&] { return !test::process_running(pid); }, 60s)) << pid;
  EXPECT_FALSE(port_in_use(port));
  // Collects the helper process itself after its listeners were ended.
  platform::terminate_and_wait(helper);
}

TEST(KillPortListeners, NobodyOnThePortIsNoOp) {
  auto port = test::free_port();
  kill_port_listeners(port);  // returns at once, ends nothing
  SUCCEED();
}

// Starts the program and blocks until it ends. Returns its exit code, or -1 when the start fails
// or it ended by a signal.
int run_and_wait(const fs::path& program, const std::vector<std::string>& args) {
  auto child = platform::start_process({.program = program.native(), .args = args});
  if (!child) return -1;
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This binary runs in a private process namespace, so no other test's shell is visible.
TEST(OtherInstance, ByExecutableNameIgnoringCaseAndNeverItself) {
  test::TempDir dir;
  fs::path self_named = dir.path() / "vexa-studio";
  fs::copy_file(test::helper_path(), self_named);
  // The copy needs its execute bit to be started by name.
  fs::permissions(self_named, fs::perms::owner_all);

  EXPECT_FALSE(other_instance_running());
  // The helper copy named vexa-studio exits 1 when it sees another instance. With none running it
  // must not count itself.
  EXPECT_EQ(run_and_wait(self_named, {"other-instance"}), 0) << "a process never counts itself";

  struct Case {
    const char* name;
    bool counts;
  } cases[] = {{"VEXA-Studio", true}, {"vexa-studio", true}, {"vexa-studio-dev", false}, {"vexa-studio.exe", false},
               {"xvexa-studio", false}};
  for (const auto& c : cases) {
    test::TempDir other_dir;
    fs::path other = other_dir.path() / c.name;
    fs::copy_file("/bin/sleep", other);
    auto sleeper = platform::start_process({.program = other.native(), .args = {"600"}});
    ASSERT_TRUE(sleeper.has_value());
    // start_process returns once exec has happened, so the new image is already visible.
    EXPECT_EQ(other_instance_running(), c.counts) << c.name;
    EXPECT_EQ(run_and_wait(self_named, {"other-instance"}), c.counts ? 1 : 0) << c.name;
    platform::terminate_and_wait(*sleeper);
  }
}

// Files of processes that end while they are read fail the read (ESRCH); a stream-based reader
// throws there. The snapshot must simply leave such a process out.
TEST(ProcessSnapshot, ProcessesEndingDuringTheScanAreLeftOut) {
  // Keeps starting and ending /bin/true so processes vanish during scans. The jthread requests
  // stop and joins when the test ends.
  std::jthread churn([](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto child = platform::start_process({.program = "/bin/true"});
      if (child) platform::terminate_and_wait(*child);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Odd iterations read names only, even ones also read parents, so both read paths meet
    // vanishing processes.
    auto snapshot = platform::process_snapshot(i % 2 ? platform::SnapshotDetail::names
                                                     : platform::SnapshotDetail::names_and_parents);
    ASSERT_TRUE(snapshot.has_value());
    // Never empty: at least this process is always listed.
    EXPECT_FALSE(snapshot->empty());
  }
}

TEST(ReadWholeFile, ReadsToTheEndAndReportsFailures) {
  test::TempDir dir;
  // Large content, checked to come back whole.
  const std::string big(200'000, 'b');
  test::write_file(dir.path() / "big", big);
  EXPECT_EQ(platform::read_whole_file(dir.path() / "big").value_or(""), big);
  test::write_file(dir.path() / "empty", "");
  EXPECT_EQ(platform::read_whole_file(dir.path() / "empty").value_or("x"), "");
  // Reported size 0, real content.
  EXPECT_TRUE(platform::read_whole_file("/proc/self/stat").value_or("").starts_with(std::to_string(::getpid()) + " ("));
  // Opening works, reading fails: an error, not an exception.
  auto folder = platform::read_whole_file(dir.path());
  // Opening a directory works, but the read fails with EISDIR, which comes back as its error text.
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory");
  // A failed open reports ENOENT's text.
  EXPECT_EQ(platform::read_whole_file(dir.path() / "missing").error(), "No such file or directory");
}

}  // namespace
}  // namespace vexa
