// What a web application's own build and its workers need from the page's platform, in the
// real release shell under a virtual display (the test front end of tests/webplat/front, whose
// app-probes.js reports each load and runs these steps): module scripts served as .mjs, WebGL
// on a worker's offscreen canvas, storage room in proportion to the disk, and the page loaded
// again after its web process ended.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../shell/process.hpp"
#include "../support/step_server.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t MiB = 1024 * 1024;

struct Shell {
  std::string home = make_temp_dir();
  std::map<std::string, std::string> env = {{"HOME", home},
                                            {"XDG_DATA_HOME", home + "/data"},
                                            {"XDG_CACHE_HOME", home + "/cache"},
                                            {"XDG_CONFIG_HOME", home + "/config"},
                                            {"VEXA_ENGINE_DIR", home + "/no-engine-here"}};
  Spawned process;
  StepServer& server;

  explicit Shell(StepServer& s) : server(s) {}
  ~Shell() {
    if (process.pid > 0) kill_and_reap(process);
  }
  std::string log_path() const { return home + "/shell.log"; }
  std::string log() const { return read_file(log_path()); }

  // Starts the shell and waits for its page to have loaded.
  ::testing::AssertionResult start() {
    server.next_run();
    server.forget("loaded");
    process = spawn({VEXA_SHELL_WEBPLAT}, env, log_path());
    if (!server.wait("loaded", 120s)) return ::testing::AssertionFailure() << "no page loaded\n" << log();
    return ::testing::AssertionSuccess();
  }
  std::optional<int> close_window() {
    bool sent = false;
    for (int i = 0; i < 300 && !sent; ++i) {
      sent = std::system(VEXA_X_CLOSE " 'Vexa Studio' 2>/dev/null") == 0;
      if (!sent) std::this_thread::sleep_for(100ms);
    }
    if (!sent) return std::nullopt;
    auto status = wait_for(process, 30s);
    if (status) process = {};
    server.next_run();
    return status;
  }
};

// The shell's live web processes: its children named WebKitWebProcess (the kernel keeps 15
// characters of the name).
std::vector<pid_t> web_processes(pid_t shell) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == shell && state != 'Z' && comm.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
  }
  return found;
}

std::uint64_t disk_capacity(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
}

std::uint64_t disk_free(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

TEST(AppPlatform, ModuleScriptsAndWebGLInWorkers) {
  StepServer server{5180};
  Shell shell(server);
  ASSERT_TRUE(shell.start());

  // import() of a served .mjs, and a module worker that imports one itself.
  auto modules = server.run("modules", 60s);
  ASSERT_TRUE(modules) << shell.log();
  EXPECT_EQ(*modules, json({{"ok",
                             {{"imported", "tool.mjs"},
                              {"twice", 8},
                              {"type", "text/javascript"},
                              {"worker", {{"from", "tool.mjs"}, {"value", 42}}}}}}))
      << shell.log();

  // A worker's offscreen canvas gives a WebGL 2 context that draws: the pixel read back is the
  // colour it was cleared to.
  auto gl = server.run("webgl-worker", 60s);
  ASSERT_TRUE(gl) << shell.log();
  const json& g = (*gl)["ok"];
  ASSERT_TRUE(g.is_object()) << gl->dump();
  EXPECT_EQ(g["context"], "[object WebGL2RenderingContext]") << gl->dump();
  EXPECT_EQ(g["pixel"], json({0, 255, 0, 255})) << gl->dump();
  EXPECT_TRUE(g["version"].is_string() && g["version"].get<std::string>().starts_with("WebGL 2")) << gl->dump();

  EXPECT_EQ(shell.close_window(), 0) << shell.log();
}

// The quota the page is told follows the disk its data folder is on: the machine's disk, and a
// small file system mounted in its place. WebKit tells the page a rounded figure, not its exact
// limit, so the test compares the two disks and the former fixed 1000 MiB per origin.
TEST(AppPlatform, StorageQuotaFollowsTheDisk) {
  StepServer server{5180};
  const double old_limit = 1000.0 * MiB;
  std::vector<double> quotas;
  for (const std::uint64_t tmpfs_size : {std::uint64_t{0}, 256 * MiB}) {
    SCOPED_TRACE(tmpfs_size ? "a 256 MiB file system" : "the machine's disk");
    Shell shell(server);
    const std::string data = shell.home + "/data";
    fs::create_directories(data);
    if (tmpfs_size) {
      const std::string options = "size=" + std::to_string(tmpfs_size);
      ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, options.c_str()), 0)
          << "mount a tmpfs (the test runs in its own mount namespace): " << std::strerror(errno);
    }
    ASSERT_TRUE(shell.start());
    auto r = server.run("quota", 60s);
    ASSERT_TRUE(r) << shell.log();
    const json& q = (*r)["ok"];
    ASSERT_TRUE(q["quota"].is_number()) << r->dump();
    quotas.push_back(q["quota"].get<double>());
    std::cout << "data folder's disk " << disk_capacity(data) << " bytes: quota " << quotas.back() << "\n";
    EXPECT_EQ(shell.close_window(), 0) << shell.log();
    if (tmpfs_size) ::umount2(data.c_str(), MNT_DETACH);
  }
  ASSERT_EQ(quotas.size(), 2u);
  if (disk_capacity(make_temp_dir()) >= 8 * old_limit) {
    EXPECT_GT(quotas[0], old_limit);  // a large disk gives more than the former fixed limit
  }
  EXPECT_LT(quotas[1], old_limit);  // a small one gives less
  EXPECT_GT(quotas[0], quotas[1]);
}

// 1100 MiB into the origin-private file system, past the web view's former 1000 MiB limit per
// origin.
TEST(AppPlatform, LargeWritesIntoThePrivateFileSystem) {
  StepServer server{5180};
  Shell shell(server);
  const std::uint64_t needed = 2 * 1100 * MiB;  // the file, and room for WebKit's own copies
  if (disk_free(shell.home) < needed) {
    GTEST_SKIP() << "the disk of " << shell.home << " has less than " << needed / MiB << " MiB free";
  }
  ASSERT_TRUE(shell.start());
  auto r = server.run("big-write", 600s);
  ASSERT_TRUE(r) << shell.log();
  const json expected = 1100 * MiB;
  EXPECT_EQ(*r, json({{"ok", {{"written", expected}, {"size", expected}}}})) << shell.log();
  EXPECT_EQ(shell.close_window(), 0) << shell.log();
}

// Kills the shell's web process and waits for the page to have loaded again.
::testing::AssertionResult kill_page(Shell& shell) {
  auto pids = web_processes(shell.process.pid);
  if (pids.empty()) return ::testing::AssertionFailure() << "the shell has no web process";
  shell.server.forget("loaded");
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  shell.server.next_run();
  return ::testing::AssertionSuccess();
}

// The web process ends under the page (as a crash or the out-of-memory killer ends it): the page
// is loaded again with what it stored; a page that keeps ending is not loaded again but gives
// way to a message, and the shell still exits normally when the window is closed.
TEST(AppPlatform, APageWhoseProcessEndedComesBack) {
  StepServer server{5180};
  Shell shell(server);
  ASSERT_TRUE(shell.start());
  auto kept = server.run("keep-for-crash", 60s);
  ASSERT_TRUE(kept) << shell.log();
  const json token = (*kept)["ok"];
  ASSERT_TRUE(token.is_string()) << kept->dump();

  for (int end = 1; end < 3; ++end) {
    SCOPED_TRACE("end " + std::to_string(end));
    ASSERT_TRUE(kill_page(shell));
    ASSERT_TRUE(server.wait("loaded", 120s)) << "the page was not loaded again\n" << shell.log();
    auto read = server.run("read-after-crash", 60s);
    ASSERT_TRUE(read) << shell.log();
    EXPECT_EQ(*read, json({{"ok", {{"local", token}, {"opfs", token}}}})) << shell.log();
  }
  EXPECT_EQ(server.posts("loaded"), 3);

  // The third end in a short time: a message instead of another load.
  ASSERT_TRUE(kill_page(shell));
  const std::string given_up = "3 times within 60 s: not loading the page again";
  bool seen = false;
  for (int i = 0; i < 1200 && !seen; ++i) {
    seen = shell.log().find(given_up) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(seen) << shell.log();
  const std::string log = shell.log();
  std::size_t reloads = 0;
  for (auto at = log.find("loading the page again"); at != std::string::npos;
       at = log.find("loading the page again", at + 1))
    ++reloads;
  EXPECT_EQ(reloads, 3u) << log;  // two loads and the line that gives up
  EXPECT_NE(log.find("the page's web process ended (it crashed or was killed): loading the page again"),
            std::string::npos)
      << log;
  EXPECT_TRUE(web_processes(shell.process.pid).empty()) << log;

  // The shell runs on until the user closes the window; then the normal exit.
  EXPECT_EQ(wait_for(shell.process, 0ms), std::nullopt);
  EXPECT_EQ(shell.close_window(), 0) << shell.log();
  EXPECT_EQ(server.posts("loaded"), 3);
}

}  // namespace
}  // namespace vexa::test
