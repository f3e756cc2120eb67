// The start attempt against real processes on ports 8000-8040. Runs in private network and
// process namespaces: the ports are ours and no other shell instance is visible.
#include <gtest/gtest.h>
#include <httplib.h>

#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>
#include <thread>

#include "canned_server.hpp"
#include "engine_fixture.hpp"
#include "framework/app.hpp"
#include "lib/engine_probes.hpp"
#include "lib/engine_state.hpp"
#include "lib/engine_supervisor.hpp"
#include "platform/proc_list.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Interpreter;
using test::ScopedEnv;
using test::TempDir;

// A plain web server that is not an engine.
class Squatter {
 public:
  // Answers the health path with plain text that carries none of the health markers checked in
  // probes_test, so a start attempt sees a program on the port that is not an engine. The server
  // binds and listens at once.
  explicit Squatter(std::uint16_t port) {
    server_.Get("/api/v1/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    // Earlier tests leave connections in TIME_WAIT on the same port.
    server_.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Binding happens here in the constructor, so the port is already taken when it returns. A
    // test can check bound() and then start the engine with no race against the listener thread.
    bound_ = server_.bind_to_port("127.0.0.1", port);
    // listen_after_bind blocks until stop(). The lambda captures this, so the thread must be
    // joined before the object goes away, which the destructor does.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() must come before join(): without it the blocking listen never returns and join waits
  // forever.
  ~Squatter() {
    server_.stop();
    thread_.join();
  }
  // false when the port could not be bound. Tests assert on it before relying on the squatter.
  bool bound() const { return bound_; }

 private:
  httplib::Server server_;
  bool bound_ = false;
  std::thread thread_;
};

// Each test runs with a fresh temporary folder as the working directory. Environment changes go
// through ScopedEnv entries kept in env_, every helper process lands in helpers_, and TearDown
// undoes all of it even after a failed assertion.
class EngineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never find the checkout's own engine by walking up from the build folder.
    old_cwd_ = fs::current_path();
    fs::current_path(work_.path());
    // Only paths are set here. Nothing exists on disk until use_engine builds the engine folder.
    engine_dir_ = work_.path() / "engine";
    report_ = work_.path() / "report.json";
  }
  // The owned engine is stopped before the helpers, and the working directory goes back last.
  // TearDown runs before the members are destroyed, so the process no longer sits in work_ when
  // that folder is removed.
  void TearDown() override {
    stop_owned_engine(state_);
    for (auto& h : helpers_) test::stop(h);
    fs::current_path(old_cwd_);
  }

  // Builds an engine folder whose interpreter is of the given kind, then points the start at it
  // through the environment. The list keeps each ScopedEnv at a fixed address until TearDown or
  // env_.clear() restores it.
  void use_engine(Interpreter interpreter) {
    test::make_engine_dir(engine_dir_, interpreter);
    env_.emplace_back("VEXA_ENGINE_DIR", engine_dir_.string());
    env_.emplace_back("VEXA_ENGINE_REPORT_FILE", report_.string());
    // The expected database path in the first test is derived from this value:
    // data/VexaStudio/vexa_studio.db under it.
    env_.emplace_back("XDG_DATA_HOME", (work_.path() / "data").string());
  }

  // A healthy engine left behind by nobody, on `port`, with a child of its own.
  platform::ChildProcess left_over_engine(std::uint16_t port) {
    // The helper is registered in helpers_ before the wait, so TearDown stops it even if it never
    // becomes healthy.
    auto h = test::start_helper({"serve", std::to_string(port), "with-child"});
    helpers_.push_back(h);
    // EXPECT rather than ASSERT because the function returns a value. The wait allows up to 60 s
    // for the health probe to pass.
    EXPECT_TRUE(test::wait_until([&] { return probe_engine_health(port); }, 60s));
    return h;
  }

  // Throws if the report file is missing, so it is only called after a launch is known to have
  // happened.
  nlohmann::json report() { return nlohmann::json::parse(test::read_file(report_)); }

  // Returns a copy taken under state_.mutex, so a test's assertions see one consistent record.
  EngineRecord record() {
    std::lock_guard lock(state_.mutex);
    return state_.record;
  }

  TempDir work_;
  fs::path old_cwd_, engine_dir_, report_;
  std::list<ScopedEnv> env_;  // stable addresses: each restores its variable once
  std::vector<platform::ChildProcess> helpers_;
  EngineState state_;
};

TEST_F(EngineStart, NothingOn8000LaunchesThere) {
  use_engine(Interpreter::system_python);
  // On failure, the streamed error() text names the reason in the test output.
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto r = record();
  EXPECT_EQ(r.port, 8000);
  EXPECT_TRUE(r.owned);
  // ASSERT because both optionals are dereferenced below.
  ASSERT_TRUE(r.child && r.job);
  // The engine leads its own process group: the job's group id is the child's pid.
  EXPECT_EQ(r.job->pgid, r.child->pid);
  EXPECT_TRUE(probe_engine_health(8000));

  // What the engine saw.
  auto rep = report();
  // The exact command line: the interpreter under .venv/bin, uvicorn serving app.main:app, bound
  // to loopback on the chosen port.
  EXPECT_EQ(rep["argv"], nlohmann::json({(engine_dir_ / ".venv/bin/python").string(), "-m", "uvicorn", "app.main:app",
                                         "--host", "127.0.0.1", "--port", "8000"}));
  EXPECT_EQ(rep["cwd"], engine_dir_.string());
  EXPECT_EQ(rep["pid"], r.child->pid);
  auto env = rep["env"];
  EXPECT_EQ(env["PYTHONPATH"], engine_dir_.string());
  EXPECT_EQ(env["VEXA_ENGINE_PORT"], "8000");
  EXPECT_EQ(env["VEXA_DATABASE_URL"], "sqlite:///" + (work_.path() / "data/VexaStudio/vexa_studio.db").string());
  EXPECT_EQ(env["VEXA_CORS_ORIGINS"],
            "http://localhost:5173,http://127.0.0.1:5173,http://vexa.localhost,https://vexa.localhost,vexa://localhost");
  // There is no bin/yt-dlp in the engine folder and nothing is inherited, so the variable must be
  // absent rather than empty.
  EXPECT_FALSE(env.contains("VEXA_YTDLP"));
  EXPECT_EQ(env["XDG_DATA_HOME"], (work_.path() / "data").string()) << "our own environment passes through";

  // After stopping, the process and port are gone. The record stays owned but drops child and job,
  // which is why a second stop has nothing to do.
  stop_owned_engine(state_);
  EXPECT_FALSE(test::process_running(r.child->pid));
  EXPECT_FALSE(port_in_use(8000));
  r = record();
  EXPECT_TRUE(r.owned);
  EXPECT_FALSE(r.child || r.job);
  stop_owned_engine(state_);  // the second run finds nothing to do
}

TEST_F(EngineStart, YtDlpIsHandedOverOnlyWhenPresent) {
  use_engine(Interpreter::system_python);
  // An empty file is enough: its presence makes its path override the inherited value.
  test::write_file(engine_dir_ / "bin/yt-dlp", "");
  ScopedEnv inherited("VEXA_YTDLP", "/inherited");
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(report()["env"]["VEXA_YTDLP"], (engine_dir_ / "bin/yt-dlp").string());
}

TEST_F(EngineStart, InheritedYtDlpPassesThroughUnchanged) {
  use_engine(Interpreter::system_python);
  ScopedEnv inherited("VEXA_YTDLP", "/inherited");
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  // Without bin/yt-dlp, the inherited value reaches the engine unchanged.
  EXPECT_EQ(report()["env"]["VEXA_YTDLP"], "/inherited");
}

TEST_F(EngineStart, ForeignProgramOn8000MovesTheEngineTo8001) {
  use_engine(Interpreter::system_python);
  Squatter squatter(8000);
  ASSERT_TRUE(squatter.bound());
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  // 8000 answers but is not an engine, so the next port, 8001, is used. The squatter is never
  // touched.
  EXPECT_EQ(record().port, 8001);
  EXPECT_EQ(report()["env"]["VEXA_ENGINE_PORT"], "8001");
  httplib::Client client("127.0.0.1", 8000);
  auto res = client.Get("/api/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello") << "the program on 8000 is left alone";
}

TEST_F(EngineStart, HealthyEngineOfAnotherInstanceIsShared) {
  use_engine(Interpreter::system_python);
  auto engine = left_over_engine(8000);
  TempDir other_dir;
  // A copy of sleep named Vexa-Studio counts as another running instance, since the name match
  // ignores case (see the OtherInstance test).
  fs::copy_file("/bin/sleep", other_dir.path() / "Vexa-Studio");
  auto other = platform::start_process({.program = (other_dir.path() / "Vexa-Studio").string(), .args = {"600"}});
  ASSERT_TRUE(other.has_value());
  helpers_.push_back(*other);

  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto r = record();
  EXPECT_EQ(r.port, 8000);
  // With another instance present, the healthy engine on 8000 is reused but not owned, and nothing
  // is launched.
  EXPECT_FALSE(r.owned);
  EXPECT_FALSE(r.child || r.job);
  EXPECT_FALSE(fs::exists(report_)) << "nothing launched";

  // Stopping with owned false leaves the shared engine and its port alone.
  stop_owned_engine(state_);
  EXPECT_TRUE(test::process_running(engine.pid)) << "a shared engine survives our exit";
  EXPECT_TRUE(probe_engine_health(8000));
}

TEST_F(EngineStart, LeftOverEngineIsKilledAnd8000Reused) {
  use_engine(Interpreter::system_python);
  auto engine = left_over_engine(8000);
  auto snapshot = platform::process_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  auto tree = platform::process_tree(*snapshot, engine.pid);
  // Two processes: the helper and the child it started.
  ASSERT_EQ(tree.size(), 2u);

  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  // With no other instance running, the left-over engine and its whole tree are ended, and 8000 is
  // launched on again.
  for (int pid : tree) EXPECT_FALSE(test::process_running(pid)) << pid;
  auto r = record();
  EXPECT_EQ(r.port, 8000);
  EXPECT_TRUE(r.owned);
  EXPECT_EQ(report()["pid"], r.child->pid);
}

TEST_F(EngineStart, EveryPortTaken) {
  use_engine(Interpreter::system_python);
  std::vector<std::unique_ptr<test::Listener>> held;
  // All 41 ports from 8000 to 8040 are held, which exhausts the search.
  for (int port = 8000; port <= 8040; ++port) {
    held.push_back(std::make_unique<test::Listener>(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(held.back()->ok()) << port;  // listening, never answering
  }
  EXPECT_EQ(bring_up_engine(state_).error(), "no free port found for the production engine");
  auto r = record();
  // Failure leaves the default record: port 8000, not owned, and no report since nothing ran.
  EXPECT_EQ(r.port, 8000);
  EXPECT_FALSE(r.owned);
  EXPECT_FALSE(fs::exists(report_));
}

TEST_F(EngineStart, LaunchFailuresLeaveNothingOwned) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<std::string()> error;
  } cases[] = {
      {"no engine folder", [] {}, [] { return std::string("could not locate the production-engine folder"); }},
      {"no interpreter",
       [&] { use_engine(Interpreter::none); },
       [&] { return "python.exe not found next to the engine at " + (engine_dir_ / ".venv/bin/python").string(); }},
      {"interpreter that cannot run",
       [&] {
         use_engine(Interpreter::none);
         test::write_file(engine_dir_ / ".venv/bin/python", "not a program");  // no execute bit
       },
       [&] {
         // exec of a file without the execute bit fails with EACCES, whose text ends the message.
         return "failed to start engine (" + (engine_dir_ / ".venv/bin/python").string() + "): Permission denied";
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both variables stay unset for the length of one case. env_.clear() and remove_all then drop
    // what the previous case set up, and the record is reset, so each case starts from nothing.
    ScopedEnv no_dir("VEXA_ENGINE_DIR", std::nullopt);
    ScopedEnv no_python("VEXA_PYTHON", std::nullopt);
    fs::remove_all(engine_dir_);
    env_.clear();
    state_.record = EngineRecord{};
    c.arrange();
    EXPECT_EQ(bring_up_engine(state_).error(), c.error());
    auto r = record();
    // Port 8000 here is the reset default: a failed launch does not change it.
    EXPECT_EQ(r.port, 8000);
    EXPECT_FALSE(r.owned);
    EXPECT_FALSE(r.child || r.job);
  }
}

TEST_F(EngineStart, RelativeInterpreterOverrideRunsThatInterpreter) {
  use_engine(Interpreter::none);
  fs::create_directories(work_.path() / "py");
  // A symlink to the system python. argv[0] is expected to be the path through the link, resolved
  // against the working directory, not the link's target.
  fs::create_symlink("/usr/bin/python3", work_.path() / "py/python");
  ScopedEnv python("VEXA_PYTHON", "py/python");  // relative to the shell's folder (work_)
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(report()["argv"][0], (work_.path() / "py/python").string());
}

TEST_F(EngineStart, EngineThatExitsAtOnceTimesOutAndStaysRecorded) {
  use_engine(Interpreter::exits_at_once);
  // Health wait shortened to 1.5 s so the timeout shows quickly.
  auto started = bring_up_engine(state_, EngineTimings{.health_wait = 1500ms});
  EXPECT_EQ(started.error(), "engine did not become healthy in time");
  auto r = record();
  // The failed start still records the owned child, so stop_owned_engine can end it afterwards.
  EXPECT_TRUE(r.owned);
  ASSERT_TRUE(r.child.has_value());
  stop_owned_engine(state_);  // ending a dead engine counts as success
  EXPECT_FALSE(test::process_running(r.child->pid));
}

// Watches every fork of the process while a test runs: whether the EngineState lock is held at
// that moment, and, on request, runs exit clean-up right then, between a launch's start and
// its record.
std::atomic<EngineState*> g_watched{nullptr};
// Number of forks seen while the record's lock was held.
std::atomic<int> g_forks_under_lock{0};
// One-shot request. The exchange in before_fork clears it when it fires.
std::atomic<bool> g_exit_at_next_fork{false};

// Runs in the forking thread just before each fork, as the pthread_atfork prepare handler. A
// nonzero trylock result means someone holds the lock, and the fork is counted. Otherwise the lock
// is released at once and, if requested, exit clean-up runs exactly once at that point.
void before_fork() {
  EngineState* state = g_watched.load();
  if (state == nullptr) return;
  if (pthread_mutex_trylock(state->mutex.native_handle()) != 0) {
    ++g_forks_under_lock;
    return;
  }
  pthread_mutex_unlock(state->mutex.native_handle());
  if (g_exit_at_next_fork.exchange(false)) stop_owned_engine(*state);
}

class ForkWatch {
 public:
  explicit ForkWatch(EngineState& state) {
    // Registered once per process, since the static initialiser runs once. The handler stays
    // installed for later tests, but returns early while g_watched is null.
    static const int registered = pthread_atfork(before_fork, nullptr, nullptr);
    EXPECT_EQ(registered, 0);
    // The count is reset before the state is published, so no fork of this test is counted against
    // a stale total.
    g_forks_under_lock = 0;
    g_watched = &state;
  }
  ~ForkWatch() {
    // Disarms both the watch and any clean-up request that never fired.
    g_watched = nullptr;
    g_exit_at_next_fork = false;
  }
};

// Folds a Result into one string, so a single EXPECT_EQ checks both success and the error text.
std::string outcome(const Result<void>& r) { return r ? std::string("started") : r.error(); }

// Looks in /proc for any process whose command line contains the engine's app argument. Entries
// that are not processes, or that vanished, are skipped through the non-throwing error_code
// overload.
bool engine_process_running() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto cmdline = entry.path() / "cmdline";
    std::error_code ec;
    if (!fs::is_regular_file(cmdline, ec)) continue;
    if (test::read_file(cmdline).find("app.main:app") != std::string::npos) return true;
  }
  return false;
}

TEST_F(EngineStart, NoProcessIsStartedWhileTheRecordIsLocked) {
  use_engine(Interpreter::system_python);
  ForkWatch watch(state_);
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(record().job.has_value());
  // A positive watcher pid shows the job's watcher process was started too, and its fork was also
  // checked.
  EXPECT_GT(record().job->watcher, 0);
  EXPECT_EQ(g_forks_under_lock.load(), 0) << "the engine and its job's watcher start outside the lock";
}

TEST_F(EngineStart, ExitCleanUpDuringALaunchLeavesNoEngineBehind) {
  use_engine(Interpreter::system_python);
  {
    ForkWatch watch(state_);
    g_exit_at_next_fork = true;
    EXPECT_EQ(outcome(bring_up_engine(state_)), "the shell is closing");
    // The cleared flag proves before_fork ran clean-up between the launch's start and its record.
    EXPECT_FALSE(g_exit_at_next_fork.load()) << "exit clean-up ran while the engine was starting";
  }
  auto r = record();
  EXPECT_FALSE(r.child || r.job);
  // The launch saw the shell closing and ended the engine it had just started, instead of
  // recording it.
  EXPECT_FALSE(engine_process_running()) << "the launch ended the engine it started";

  // After exit clean-up nothing more is started.
  EXPECT_EQ(outcome(bring_up_engine(state_)), "the shell is closing");
  EXPECT_FALSE(engine_process_running());
}

TEST_F(EngineStart, ExitEndsTheEngineAndEverythingItStarted) {
  use_engine(Interpreter::forking_python);
  auto started = bring_up_engine(state_);
  ASSERT_TRUE(started.has_value()) << started.error();
  int engine = record().child->pid;
  int watcher = record().job->watcher;
  ASSERT_GT(watcher, 0);
  // forking_python writes its grandchild's pid next to the interpreter.
  int grandchild = std::stoi(test::read_file(engine_dir_ / ".venv/bin/python.child"));
  EXPECT_TRUE(test::process_running(grandchild));
  stop_owned_engine(state_);
  EXPECT_FALSE(test::process_running(engine));
  // The grandchild's end is waited for, since it is not a direct child and may outlive the stop
  // call briefly.
  EXPECT_TRUE(test::wait_until([&] { return !test::process_running(grandchild); }, 60s));
  // A zombie keeps its /proc entry, so absence shows the watcher both exited and was reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(watcher))) << "the job's watcher stood down and was reaped";
}

TEST_F(EngineStart, EngineAndWhatItStartedDieWithAShellThatIsKilled) {
  use_engine(Interpreter::forking_python);
  fs::path pid_file = work_.path() / "engine.pid";
  // The helper plays the shell: it launches the engine on 8000 and writes the engine's pid to
  // pid_file.
  auto shell = test::start_helper({"launch", "8000", pid_file.string()});
  helpers_.push_back(shell);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(pid_file) && !test::read_file(pid_file).empty(); }, 60s));
  int engine = std::stoi(test::read_file(pid_file));
  // The launching thread ended long ago; the engine must still be alive.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(test::process_running(engine));
  ASSERT_TRUE(probe_engine_health(8000));

  int grandchild = std::stoi(test::read_file(engine_dir_ / ".venv/bin/python.child"));
  ASSERT_TRUE(test::process_running(grandchild));

  platform::terminate_and_wait(shell);  // SIGKILL: no clean-up runs
  // No clean-up runs in the killed shell, so the engine, its grandchild and the port must go by
  // the job mechanism alone.
  EXPECT_TRUE(test::wait_until([&] { return !test::process_running(engine); }, 60s));
  EXPECT_TRUE(test::wait_until([&] { return !test::process_running(grandchild); }, 60s));
  EXPECT_TRUE(test::wait_until([&] { return !port_in_use(8000); }, 60s));
}

// The whole engine thread through the application handle (window requests go nowhere here).
fw::Context headless_context() {
  // Static storage keeps the data that Context points to valid after this function returns.
  static constexpr fw::WindowSpec windows[] = {{.label = "main", .url = "index.html", .title = "Vexa Studio"}};
  static const fw::AccessTable access{};
  return fw::Context{.product_name = "Vexa Studio", .dev = true, .windows = windows, .access = &access};
}

TEST_F(EngineStart, BootFailedLineAndAddressWhenAllPortsAreTaken) {
  std::vector<std::unique_ptr<test::Listener>> held;
  for (int port = 8000; port <= 8040; ++port) {
    held.push_back(std::make_unique<test::Listener>(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(held.back()->ok()) << port;  // listening, never answering
  }
  fw::Builder builder;
  builder.manage(EngineState{});
  auto app = builder.build(headless_context());
  ASSERT_TRUE(app.has_value()) << app.error();
  auto handle = app->handle();
  testing::internal::CaptureStderr();
  // Joined before stderr is read, so the thread's whole output is captured.
  std::thread([handle] { start_engine(handle); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Vexa Studio engine boot failed: no free port found for the production engine\n");
  // After a failed boot, the base URL still reads the default port 8000.
  EXPECT_EQ(engine_base_url(handle.state<EngineState>()), "http://127.0.0.1:8000");
}

TEST_F(EngineStart, EngineThreadLaunchesAndRecordsTheAddress) {
  use_engine(Interpreter::system_python);
  Squatter squatter(8000);
  fw::Builder builder;
  builder.manage(EngineState{});
  auto app = builder.build(headless_context());
  ASSERT_TRUE(app.has_value()) << app.error();
  auto handle = app->handle();
  testing::internal::CaptureStderr();
  std::thread([handle] { start_engine(handle); }).join();
  // A successful start prints nothing to stderr. The squatter moves the engine to 8001.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto& state = handle.state<EngineState>();
  EXPECT_EQ(engine_base_url(state), "http://127.0.0.1:8001");
  EXPECT_TRUE(probe_engine_health(8001));
  stop_owned_engine(state);
  EXPECT_FALSE(port_in_use(8001));
}

TEST(Announcement, ScriptCarriesTheAddressAsJson) {
  EXPECT_EQ(announcement_script("http://127.0.0.1:8000"),
            "window.__VEXA_ENGINE_URL__=\"http://127.0.0.1:8000\";window.dispatchEvent(new Event('vexa-engine-ready'));");
  // The address is embedded as a JSON string: the quote and backslash are escaped, while </script>
  // passes through unchanged.
  EXPECT_EQ(announcement_script("a\"b\\</script>"),
            "window.__VEXA_ENGINE_URL__=\"a\\\"b\\\\</script>\";window.dispatchEvent(new Event('vexa-engine-ready'));");
}

}  // namespace
}  // namespace vexa
