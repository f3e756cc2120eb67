// Commands beside the window, in the real shell under a virtual display and a private network
// namespace: the development build loads test pages from port 5173. A stand-in local model
// server holds its chat answer until the test lets it go, so a command is "slow" for exactly as
// long as the test needs, with no fixed wait.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "process.hpp"
#include "../support/reports.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; requests that wait on it are counted.
class Gate {
 public:
  void wait_open() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for_waiter(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// The local model server: lists one model at once, answers a chat only once the gate opens.
class SlowModel {
 public:
  SlowModel() {
    server_.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"qwen3:4b"}]})", "application/json");
    });
    server_.Post("/api/chat", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait_open();
      res.set_content(R"({"message":{"content":"[\"late\"]"}})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~SlowModel() {
    gate.open();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Gate gate;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

constexpr const char* kCommon = R"JS(
const report = (name, data) => fetch('/report-' + name, {method: 'POST', body: JSON.stringify(data)});
async function call(cmd, args) {
  try { return {ok: await window.__VEXA_BRIDGE__.invoke(cmd, args)}; } catch (e) { return {err: e}; }
}
)JS";

// Starts a slow call and a quick one behind it, then reports frames drawn and keys received
// while the slow call is still unanswered, and last the order the answers came in.
constexpr const char* kSlowPage = R"JS(
let frames = 0, pending = true, framesReported = false, keyReported = false;
const order = [];
function tick() {
  frames++;
  if (pending && !framesReported && frames >= 40) {
    framesReported = true;
    report('frames', {frames, pending});
  }
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
addEventListener('keydown', (e) => {
  if (keyReported) return;
  keyReported = true;
  report('key', {key: e.key, pending});
});
(async () => {
  frames = 0;
  const slow = call('ai_complete', {request: {provider: 'local', task: 'translate', texts: ['a']}})
    .then((r) => { pending = false; order.push('ai_complete'); return r; });
  const quick = call('plugin:window|title').then((r) => { order.push('title'); return r; });
  const after = call('engine_url').then((r) => { order.push('engine_url'); return r; });
  const [a, b, c] = await Promise.all([slow, quick, after]);
  await report('done', {order, slow: a, title: b, engine: c});
})();
)JS";

// While the folder dialog is open, the page reloads itself when the test says so; the reloaded
// page sends a forged request and good ones, which must get their own answers once the dialog
// has closed.
constexpr const char* kReloadPage = R"JS(
(async () => {
  if (!sessionStorage.getItem('reloaded')) {
    sessionStorage.setItem('reloaded', '1');
    call('workspace_pick').then((r) => report('first-pick', r));
    await fetch('/reload-now');
    location.reload();
    return;
  }
  let forged = 'pending';
  fetch('vexa://localhost/__vexa_ipc__?cmd=workspace_resolve&key=00',
        {method: 'POST', body: '{}', headers: {'Content-Type': 'text/plain'}})
    .then(() => { forged = 'answered'; }, () => { forged = 'failed'; });
  const resolve = call('workspace_resolve');
  const title = call('plugin:window|title');
  await report('sent', {});
  const r = {resolve: await resolve, title: await title};
  r.forged = forged;
  await report('after', r);
})();
)JS";

// Reports what the last run stored; then stores a new value in local storage and IndexedDB,
// starts a slow call and, when the test asks, one more call behind it, and says so. The test
// then ends the shell.
constexpr const char* kStorePage = R"JS(
function openDb() {
  return new Promise((resolve, reject) => {
    const r = indexedDB.open('exit-test', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('kv');
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}
function done(request, tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve(request.result);
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
}
(async () => {
  const db = await openDb();
  const read = db.transaction('kv').objectStore('kv');
  const found = {local: localStorage.getItem('value'), idb: (await done(read.get('value'), read.transaction)) ?? null};
  const plan = await (await fetch('/plan')).json();
  await report('found', found);
  if (!plan.value) return;
  localStorage.setItem('value', plan.value);
  const write = db.transaction('kv', 'readwrite').objectStore('kv');
  await done(write.put(plan.value, 'value'), write.transaction);
  call('ai_complete', {request: {provider: 'local', task: 'translate', texts: ['a']}});
  if (plan.queued) call('engine_url');
  await report('stored', {});
})();
)JS";

constexpr const char* kPickPage = R"JS(
(async () => {
  await report('loaded', {});
  const r = await call('workspace_pick');
  await report('picked', r);
})();
)JS";

std::string page(const char* script) {
  return std::string("<!doctype html><html><body><script>") + kCommon + script + "</script></body></html>";
}

// The development server on port 5173: the page, the reports, and a switch the test flips.
class PageServer {
 public:
  PageServer(Reports& reports, const char* script) {
    server_.Get("/", [script](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(script), "text/html");
    });
    server_.Get("/plan", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(plan_mutex_);
      res.set_content(plan_.dump(), "application/json");
    });
    server_.Get("/reload-now", [this](const httplib::Request&, httplib::Response& res) {
      reload.wait_open();
      res.set_content("ok", "text/plain");
    });
    server_.Post(R"(/report-[a-z-]+)", [&reports](const httplib::Request& req, httplib::Response& res) {
      reports.put(req.path, req.body);
      res.set_content("ok", "text/plain");
    });
    if (!server_.bind_to_port("::", 5173)) throw std::runtime_error("cannot listen on port 5173");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    reload.open();
    server_.stop();
    thread_.join();
  }
  Gate reload;
  // What kStorePage does next.
  void set_plan(nlohmann::json plan) {
    std::lock_guard lock(plan_mutex_);
    plan_ = std::move(plan);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex plan_mutex_;
  nlohmann::json plan_ = nlohmann::json::object();
};

std::map<std::string, std::string> shell_env(const std::string& home) {
  return {{"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"VEXA_ENGINE_DIR", home + "/no-engine-here"}};
}

bool engine_answers() { return static_cast<bool>(httplib::Client("127.0.0.1", 8000).Get("/api/v1/health")); }

// xdotool gives up with BadWindow when a window goes away during its search (the previous
// page's windows do): searched again until it answers.
const std::string kDialog =
    "sh -c \"until xdotool search --sync --onlyvisible --name 'Choose a Vexa Studio workspace folder'; do :; done\"";

// Ends the shell with SIGTERM and returns its status (nullopt: it did not end in time).
std::optional<int> terminate(Spawned shell, std::chrono::seconds patience = 20s) {
  kill(shell.pid, SIGTERM);
  auto status = wait_for(shell, patience);
  if (!status) kill_and_reap(shell);
  return status;
}

void expect_clean_log(const std::string& log) {
  EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
}

TEST(CommandThread, SlowCommandLeavesTheWindowLiveAndLaterCommandsWait) {
  Reports reports;
  PageServer pages(reports, kSlowPage);
  SlowModel model;
  auto home = make_temp_dir();
  auto env = shell_env(home);
  env["VEXA_OLLAMA_URL"] = model.url();
  auto shell = spawn({VEXA_SHELL_DEV}, env, home + "/shell.log");

  ASSERT_TRUE(model.gate.wait_for_waiter(60s)) << read_file(home + "/shell.log");
  // The page keeps drawing while the command waits on the model.
  auto frames = reports.wait("/report-frames", 60s);
  ASSERT_TRUE(frames) << "no frames drawn during the slow command\n" << read_file(home + "/shell.log");
  EXPECT_EQ((*frames)["pending"], true);
  // ...and a key press reaches it.
  auto window = capture("xdotool search --sync --onlyvisible --name '^Vexa Studio$' | head -n1");
  ASSERT_FALSE(window.empty());
  window.erase(window.find_last_not_of("\n") + 1);
  std::system(("xdotool mousemove --window " + window + " 200 200 click 1").c_str());
  for (int i = 0; i < 100 && !reports.wait("/report-key", 300ms); ++i) {
    std::system(("xdotool key --window " + window + " a").c_str());
  }
  auto key = reports.wait("/report-key", 1s);
  ASSERT_TRUE(key) << "no key press reached the page during the slow command";
  EXPECT_EQ((*key)["pending"], true);
  EXPECT_FALSE(reports.wait("/report-done", 0ms)) << "a later command answered before the slow one";

  model.gate.open();
  auto done = reports.wait("/report-done", 60s);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["order"], nlohmann::json({"ai_complete", "title", "engine_url"}));
  EXPECT_EQ((*done)["slow"]["ok"], nlohmann::json::parse(R"({"ok":true,"code":"ok","texts":["late"],"model":"qwen3:4b"})"));
  EXPECT_EQ((*done)["title"]["ok"], "Vexa Studio");
  EXPECT_EQ((*done)["engine"]["ok"], "http://127.0.0.1:8000");

  EXPECT_EQ(terminate(shell), 0);
  expect_clean_log(read_file(home + "/shell.log"));
}

// The window closes while a command waits on the network: the shell ends within its exit bound
// (the model never answers, and the call's own limit is minutes), exits 0, and stops the engine
// it started.
TEST(CommandThread, ExitDuringASlowCall) {
  Reports reports;
  PageServer pages(reports, kSlowPage);
  SlowModel model;
  auto home = make_temp_dir();
  auto env = shell_env(home);
  env["VEXA_OLLAMA_URL"] = model.url();
  env["VEXA_ENGINE_DIR"] = make_owned_engine(home);
  auto shell = spawn({VEXA_SHELL_DEV}, env, home + "/shell.log");

  ASSERT_TRUE(model.gate.wait_for_waiter(60s)) << read_file(home + "/shell.log");
  // The owned engine is up (the window is shown only once it is).
  for (int i = 0; i < 600 && !engine_answers(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(engine_answers()) << read_file(home + "/shell.log");

  kill(shell.pid, SIGTERM);
  auto status = wait_for(shell, 20s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0) << read_file(home + "/shell.log");
  EXPECT_FALSE(engine_answers()) << "the owned engine ended with the shell";
  EXPECT_FALSE(reports.wait("/report-done", 0ms));
  expect_clean_log(read_file(home + "/shell.log"));
}

// The exit ends with WebKit's processes, not at its bound, whether or not a call waits behind
// the slow one; and what the page stored just before is there at the next start. The shell's
// bound is a minute here, far past what a slow machine takes: only processes that something of
// ours still holds meet it (a queued call that kept its request did).
TEST(CommandThread, ExitWithACallQueuedBehindASlowOne) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "a call queued" : "nothing queued");
    Reports reports;
    PageServer pages(reports, kStorePage);
    SlowModel model;
    auto home = make_temp_dir();
    auto env = shell_env(home);
    env["VEXA_OLLAMA_URL"] = model.url();
    env["VEXA_TEST_EXIT_BOUND_MS"] = "60000";
    const std::string value = queued ? "stored-with-a-call-queued" : "stored-alone";
    pages.set_plan({{"value", value}, {"queued", queued}});
    auto shell = spawn({VEXA_SHELL_DEV}, env, home + "/shell.log");
    auto found = reports.wait("/report-found", 60s);
    ASSERT_TRUE(found) << read_file(home + "/shell.log");
    EXPECT_EQ(*found, nlohmann::json({{"local", nullptr}, {"idb", nullptr}}));
    ASSERT_TRUE(reports.wait("/report-stored", 60s)) << read_file(home + "/shell.log");
    ASSERT_TRUE(model.gate.wait_for_waiter(60s)) << read_file(home + "/shell.log");

    EXPECT_EQ(terminate(shell, 120s), 0);
    const std::string log = read_file(home + "/shell.log");
    EXPECT_EQ(log.find("bound passed"), std::string::npos) << "the exit waited for its bound\n" << log;
    expect_clean_log(log);

    reports.forget("/report-found");
    pages.set_plan(nlohmann::json::object());
    auto again = spawn({VEXA_SHELL_DEV}, shell_env(home), home + "/again.log");
    found = reports.wait("/report-found", 60s);
    ASSERT_TRUE(found) << read_file(home + "/again.log");
    EXPECT_EQ(*found, nlohmann::json({{"local", value}, {"idb", value}}));
    EXPECT_EQ(terminate(again), 0);
  }
}

// The page reloads while the folder dialog is open: the old page's request is gone, its answer
// is dropped, and the new page's requests (one with a wrong key) each get their own answer or
// none. The dialog is modal over the shell's window.
TEST(CommandThread, PageReloadsWhileThePickerIsOpen) {
  Reports reports;
  PageServer pages(reports, kReloadPage);
  auto home = make_temp_dir();
  auto shell = spawn({VEXA_SHELL_DEV}, shell_env(home), home + "/shell.log");

  auto dialog = capture("timeout 60 " + kDialog + " | head -n1");
  ASSERT_FALSE(dialog.empty()) << read_file(home + "/shell.log");
  dialog.erase(dialog.find_last_not_of("\n") + 1);
  auto main_window = capture("xdotool search --onlyvisible --name '^Vexa Studio$' | head -n1");
  main_window.erase(main_window.find_last_not_of("\n") + 1);
  auto props = capture("xprop -id " + dialog + " WM_TRANSIENT_FOR _NET_WM_STATE");
  EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
  std::ostringstream main_hex;
  main_hex << "0x" << std::hex << std::stoul(main_window);
  EXPECT_NE(props.find("window id # " + main_hex.str()), std::string::npos) << props << " main " << main_hex.str();

  pages.reload.open();
  ASSERT_TRUE(reports.wait("/report-sent", 60s)) << read_file(home + "/shell.log");
  // Requests of the new page wait behind the dialog's command; nothing is answered yet.
  EXPECT_FALSE(reports.wait("/report-after", 0ms));
  std::system(("xdotool windowfocus --sync " + dialog + " key Escape").c_str());

  auto after = reports.wait("/report-after", 60s);
  ASSERT_TRUE(after) << read_file(home + "/shell.log");
  EXPECT_EQ((*after)["resolve"]["ok"]["source"], "default") << after->dump();
  EXPECT_EQ((*after)["resolve"]["ok"]["path"], home + "/Documents/Vexa Studio/Projects") << after->dump();
  EXPECT_EQ((*after)["title"]["ok"], "Vexa Studio") << after->dump();
  EXPECT_EQ((*after)["forged"], "pending");
  EXPECT_FALSE(reports.wait("/report-first-pick", 0ms));

  // The shell still answers, then ends cleanly.
  EXPECT_EQ(terminate(shell), 0);
  expect_clean_log(read_file(home + "/shell.log"));
}

// An exit while the folder dialog is open: status 0, and the dropped answer touches no request.
// (Closing the window itself is refused while the modal dialog is open, as GTK does for modal
// dialogs.)
TEST(CommandThread, ExitWhileThePickerIsOpen) {
  Reports reports;
  PageServer pages(reports, kPickPage);
  auto home = make_temp_dir();
  auto shell = spawn({VEXA_SHELL_DEV}, shell_env(home), home + "/shell.log");

  ASSERT_TRUE(reports.wait("/report-loaded", 60s)) << read_file(home + "/shell.log");
  ASSERT_FALSE(capture("timeout 60 " + kDialog).empty()) << read_file(home + "/shell.log");
  EXPECT_EQ(terminate(shell), 0);
  EXPECT_FALSE(reports.wait("/report-picked", 0ms));
  expect_clean_log(read_file(home + "/shell.log"));
}

}  // namespace
}  // namespace vexa::test
