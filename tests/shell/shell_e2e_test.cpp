// The real shell under a virtual display, in a private network namespace: the development build
// loads a test page from port 5173 that calls commands through the real bridge and posts what it
// got back; the release build is checked for its window and for never contacting port 5173.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "process.hpp"
#include "../support/reports.hpp"
#include "../support/window_probe.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTestPage = R"HTML(<!doctype html>
<html><head><title>bridge test</title></head><body>
<script>
// The address is there at the start of a page that loads after the first announcement.
const results = {announced: window.__VEXA_ENGINE_URL__ ?? null};
window.addEventListener('vexa-engine-ready', () => { results.announced = window.__VEXA_ENGINE_URL__; });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function call(name, cmd, args) {
  try { results[name] = {ok: await window.__VEXA_BRIDGE__.invoke(cmd, args)}; }
  catch (e) { results[name] = {err: e, errType: typeof e}; }
}
async function main() {
  results.hasBridge = typeof window.__VEXA_BRIDGE__ === 'object';
  localStorage.setItem('vexa-e2e', 'kept');
  await call('engine_url', 'engine_url');
  await call('engine_url_extra', 'engine_url', {unused: [1, 2, 3]});
  await call('case_changed', 'Engine_url');
  await call('unknown', 'no_such_command');
  await call('framework_not_granted', 'plugin:window|set_size', {width: 300, height: 200});
  await call('framework_close_not_granted', 'plugin:window|close');
  await call('framework_granted', 'plugin:window|title');
  await call('bad_type', 'plugin:window|set_title', {value: 5});
  await call('missing_key', 'plugin:window|set_title', {});
  // Back-to-back calls are answered in the order sent.
  const order = [];
  const pending = [];
  for (let i = 0; i < 12; i++) {
    pending.push(window.__VEXA_BRIDGE__.invoke(i % 2 ? 'engine_url' : 'plugin:window|title').then(() => order.push(i)));
  }
  await Promise.all(pending);
  results.order = order;
  // A request with a wrong key gets no answer and runs nothing.
  let forged = 'pending';
  fetch('vexa://localhost/__vexa_ipc__?cmd=' + encodeURIComponent('plugin:window|set_title'),
        {method: 'POST', body: JSON.stringify({value: 'forged'}), headers: {'Content-Type': 'text/plain', 'Vexa-Bridge-Key': '00'}})
    .then(() => { forged = 'answered'; }, () => { forged = 'failed'; });
  await sleep(1500);
  results.forged = forged;
  await call('title_after_forgery', 'plugin:window|title');
  // Wait for the engine announcement (the engine thread starts with the window).
  for (let i = 0; i < 100 && results.announced === null; i++) await sleep(100);
  // The real key, caught as the bridge sends it, handed to a remote frame: only the origin
  // check stands between that frame and the commands.
  let key = '';
  const realFetch = window.fetch;
  window.fetch = (url, init) => { key = init.headers['Vexa-Bridge-Key']; return realFetch(url, init); };
  await call('before_frame', 'plugin:window|title');
  window.fetch = realFetch;
  results.keyCaught = key.length === 64;
  const fromFrame = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), {once: true}));
  const frame = document.createElement('iframe');
  frame.src = 'http://127.0.0.1:5174/frame#' + key;
  document.body.appendChild(frame);
  results.frame = await fromFrame;
  await call('title_after_frame', 'plugin:window|title');
  await fetch('/report', {method: 'POST', body: JSON.stringify(results)});
  // Away to remote pages (another host, then another port of ours) and back.
  const back = 'http://localhost:5174/remote?name=remote-port&next=' + encodeURIComponent('http://localhost:5173/again');
  location.href = 'http://127.0.0.1:5173/remote?name=remote&next=' + encodeURIComponent(back);
}
main();
</script></body></html>)HTML";

constexpr const char* kRemotePage = R"HTML(<!doctype html>
<html><body><script>
(async () => {
  const hop = new URLSearchParams(location.search);
  const out = {hasBridge: '__VEXA_BRIDGE__' in window, engineAtStart: window.__VEXA_ENGINE_URL__ ?? null};
  await fetch('/report-' + hop.get('name'), {method: 'POST', body: JSON.stringify(out)});
  location.href = hop.get('next');
})();
</script></body></html>)HTML";

// Holds the key the local page hands it and tries commands with it.
constexpr const char* kFramePage = R"HTML(<!doctype html>
<html><body><script>
(async () => {
  const key = location.hash.slice(1);
  const out = {};
  for (const [cmd, args] of [['plugin:window|set_title', {value: 'hijacked'}], ['engine_url', {}]]) {
    try {
      const r = await fetch('vexa://localhost/__vexa_ipc__?cmd=' + encodeURIComponent(cmd),
                            {method: 'POST', body: JSON.stringify(args),
                             headers: {'Content-Type': 'text/plain', 'Vexa-Bridge-Key': key}});
      out[cmd] = {status: r.status, text: await r.text()};
    } catch (e) { out[cmd] = {err: String(e)}; }
  }
  parent.postMessage(out, '*');
})();
</script></body></html>)HTML";

// The local page again, after the remote ones.
constexpr const char* kAgainPage = R"HTML(<!doctype html>
<html><body><script>
(async () => {
  const out = {hasBridge: typeof window.__VEXA_BRIDGE__ === 'object', engineAtStart: window.__VEXA_ENGINE_URL__ ?? null};
  for (const cmd of ['engine_url', 'plugin:window|title']) {
    try { out[cmd] = {ok: await window.__VEXA_BRIDGE__.invoke(cmd)}; } catch (e) { out[cmd] = {err: e}; }
  }
  await fetch('/report-again', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>)HTML";

constexpr const char* kDialogPage = R"HTML(<!doctype html>
<html><body><script>
async function step(name, cmd) {
  let out;
  try { out = {ok: await window.__VEXA_BRIDGE__.invoke(cmd)}; } catch (e) { out = {err: e}; }
  await fetch('/report-' + name, {method: 'POST', body: JSON.stringify(out)});
}
(async () => {
  await step('resolve-before', 'workspace_resolve');
  await step('pick-escape', 'workspace_pick');
  await step('resolve-after-escape', 'workspace_resolve');
  await step('pick-choose', 'workspace_pick');
  await step('resolve-after-pick', 'workspace_resolve');
})();
</script></body></html>)HTML";

constexpr const char* kLoadedPage = R"HTML(<!doctype html>
<html><body><script>fetch('/report-loaded', {method: 'POST', body: '{}'});</script></body></html>)HTML";

// A page server on both loopback addresses: port 5173 (the development server) by default.
class PageServer {
 public:
  explicit PageServer(Reports& reports, const char* root_page = kTestPage, int port = 5173) {
    server_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
    for (auto [path, page] : {std::pair{"/", root_page}, {"/remote", kRemotePage}, {"/frame", kFramePage},
                              {"/again", kAgainPage}}) {
      server_.Get(path, [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
    }
    server_.Post(R"(/report[a-z-]*)", [&reports](const httplib::Request& req, httplib::Response& res) {
      reports.put(req.path, req.body);
      res.set_content("ok", "text/plain");
    });
    if (!server_.bind_to_port("::", port)) throw std::runtime_error("cannot listen on port " + std::to_string(port));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<int> requests_{0};
};

std::map<std::string, std::string> private_env(const std::string& home) {
  return {{"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"VEXA_ENGINE_DIR", home + "/no-engine-here"}};
}

bool close_window() { return std::system(VEXA_X_CLOSE " 'Vexa Studio'") == 0; }

TEST(ShellE2E, DevelopmentBuildBridge) {
  Reports reports;
  PageServer pages(reports);
  PageServer remote_pages(reports, kTestPage, 5174);
  auto home = make_temp_dir();
  auto shell = spawn({VEXA_SHELL_DEV}, private_env(home), home + "/shell.log");

  auto report = reports.wait("/report", 120s);
  ASSERT_TRUE(report) << read_file(home + "/shell.log");
  auto& r = *report;
  const std::string acl = " not allowed by ACL";
  EXPECT_EQ(r["hasBridge"], true);
  EXPECT_EQ(r["engine_url"]["ok"], "http://127.0.0.1:8000");
  EXPECT_EQ(r["engine_url_extra"]["ok"], "http://127.0.0.1:8000");
  EXPECT_EQ(r["case_changed"]["err"], "Command Engine_url" + acl);
  EXPECT_EQ(r["case_changed"]["errType"], "string");
  EXPECT_EQ(r["unknown"]["err"], "Command no_such_command" + acl);
  EXPECT_EQ(r["framework_not_granted"]["err"], "Command plugin:window|set_size" + acl);
  EXPECT_EQ(r["framework_close_not_granted"]["err"], "Command plugin:window|close" + acl);
  EXPECT_EQ(r["framework_granted"]["ok"], "Vexa Studio");
  EXPECT_EQ(r["bad_type"]["err"],
            "invalid args `value` for command `plugin:window|set_title`: invalid type: a number, expected a string");
  EXPECT_EQ(r["missing_key"]["err"],
            "invalid args `value` for command `plugin:window|set_title`: command plugin:window|set_title missing "
            "required key value");
  EXPECT_EQ(r["order"], nlohmann::json({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(r["forged"], "pending");
  EXPECT_EQ(r["title_after_forgery"]["ok"], "Vexa Studio");
  EXPECT_EQ(r["announced"], "http://127.0.0.1:8000");

  // A remote frame holding the real key can neither read an answer nor run a command.
  EXPECT_EQ(r["keyCaught"], true);
  for (const char* cmd : {"plugin:window|set_title", "engine_url"}) {
    EXPECT_TRUE(r["frame"][cmd].contains("err")) << cmd << ": " << r["frame"].dump();
  }
  EXPECT_EQ(r["title_after_frame"]["ok"], "Vexa Studio");

  // Remote pages in the same window never see the bridge, whether another host or another port
  // of the development server's host; back on the local page, it works as before.
  for (const char* name : {"/report-remote", "/report-remote-port"}) {
    auto remote = reports.wait(name, 30s);
    ASSERT_TRUE(remote) << name;
    EXPECT_EQ((*remote)["hasBridge"], false) << name;
    EXPECT_EQ((*remote)["engineAtStart"], nullptr) << name;
  }
  auto again = reports.wait("/report-again", 30s);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["hasBridge"], true);
  // A local page loaded after the announcements began finds the address at its start.
  EXPECT_EQ((*again)["engineAtStart"], "http://127.0.0.1:8000");
  EXPECT_EQ((*again)["engine_url"]["ok"], "http://127.0.0.1:8000");
  EXPECT_EQ((*again)["plugin:window|title"]["ok"], "Vexa Studio");

  EXPECT_TRUE(shell_window_visible());
  ASSERT_TRUE(close_window());
  auto status = wait_for(shell, 120s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0);

  // Page storage is kept on disk between runs, under the application identifier.
  const std::filesystem::path storage = home + "/data/app.vexastudio.desktop";
  std::error_code ec;
  bool stored = false;
  for (auto it = std::filesystem::recursive_directory_iterator(storage, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    stored = stored || it->is_regular_file();
  }
  EXPECT_TRUE(stored) << "no page storage under " << storage;
}

// A process found by a mark in the environment it started with.
struct Marked {
  int pid = 0;
  int ppid = 0;
  std::string comm, cmdline;
  std::map<std::string, std::string> env;
};

std::vector<Marked> processes_marked(const std::string& name, const std::string& value) {
  std::vector<Marked> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    Marked m{.pid = std::stoi(pid)};
    std::string raw = read_file(entry.path() / "environ");
    for (std::size_t at = 0; at < raw.size();) {
      std::size_t end = raw.find('\0', at);
      if (end == std::string::npos) end = raw.size();
      std::string item = raw.substr(at, end - at);
      if (auto eq = item.find('='); eq != std::string::npos) m.env[item.substr(0, eq)] = item.substr(eq + 1);
      at = end + 1;
    }
    if (m.env[name] != value) continue;
    m.comm = read_file(entry.path() / "comm");
    const std::string stat = read_file(entry.path() / "stat");
    if (auto close = stat.rfind(')'); close != std::string::npos && close + 4 < stat.size()) {
      m.ppid = std::atoi(stat.c_str() + close + 4);  // pid (comm) state ppid ...
    }
    m.cmdline = read_file(entry.path() / "cmdline");
    std::replace(m.cmdline.begin(), m.cmdline.end(), '\0', ' ');
    found.push_back(std::move(m));
  }
  return found;
}

// The slice setting that WebKit's web processes need reaches them alone: the engine the shell
// starts and the session bus it autolaunches for the display (which outlives the shell, as do
// the services that bus starts) keep the environment as it was.
TEST(ShellE2E, PlainMallocReachesOnlyWebKitsProcesses) {
  Reports reports;
  PageServer pages(reports, kLoadedPage);
  auto home = make_temp_dir();
  // A display of its own: a session bus that an earlier shell autolaunched for the shared one
  // would be reused instead.
  auto display = spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, {},
                       home + "/display");
  std::string number;
  for (int i = 0; i < 500 && number.empty(); ++i) {
    number = read_file(home + "/display");
    if (number.find('\n') == std::string::npos) number.clear();
    if (number.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  number.erase(number.find('\n'));
  auto env = private_env(home);
  env["DISPLAY"] = ":" + number;
  env["VEXA_ENGINE_DIR"] = make_owned_engine(home);
  env["XDG_RUNTIME_DIR"] = home + "/run";
  std::filesystem::create_directory(home + "/run");
  env["VEXA_TEST_MARK"] = home;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no session bus: the shell autolaunches one
  unsetenv("G_SLICE");
  auto shell = spawn({VEXA_SHELL_DEV}, env, home + "/shell.log");

  ASSERT_TRUE(reports.wait("/report-loaded", 60s)) << read_file(home + "/shell.log");
  bool engine = false;
  for (int i = 0; i < 600 && !engine; ++i) {
    engine = static_cast<bool>(httplib::Client("127.0.0.1", 8000).Get("/api/v1/health"));
    if (!engine) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(engine) << read_file(home + "/shell.log");

  bool web = false, bus = false, owned_engine = false;
  const auto marked = processes_marked("VEXA_TEST_MARK", home);
  // What WebKit's processes start themselves (GStreamer's plugin scanner, while it updates its
  // registry) inherits their environment.
  std::set<int> webkit;
  for (const auto& p : marked) {
    if (p.comm.starts_with("WebKit")) webkit.insert(p.pid);
  }
  for (const auto& p : marked) {
    SCOPED_TRACE(p.comm + ": " + p.cmdline);
    const auto slice = p.env.find("G_SLICE");
    const std::string got = slice == p.env.end() ? "(unset)" : slice->second;
    if (p.comm.starts_with("WebKitWebProces")) {
      web = true;
      EXPECT_EQ(got, "always-malloc");
    } else if (!p.comm.starts_with("WebKit") && !webkit.contains(p.ppid)) {
      bus = bus || p.comm.starts_with("dbus-daemon");
      owned_engine = owned_engine || p.cmdline.find("uvicorn") != std::string::npos;
      EXPECT_EQ(got, "(unset)");
    }
  }
  EXPECT_TRUE(web && bus && owned_engine) << "web process " << web << ", session bus " << bus << ", engine "
                                          << owned_engine;

  ::kill(shell.pid, SIGTERM);
  auto status = wait_for(shell, 20s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0);
  // The autolaunched bus and what it started are this test's to end.
  for (const auto& p : processes_marked("VEXA_TEST_MARK", home)) ::kill(p.pid, SIGTERM);
  ::kill(display.pid, SIGTERM);
  wait_for(display, 20s);
}

TEST(ShellE2E, ReleaseBuildWindowAndNoDevServer) {
  Reports reports;
  PageServer pages(reports);  // listens on 5173: the release build must never call it
  auto home = make_temp_dir();
  auto shell = spawn({VEXA_SHELL_RELEASE}, private_env(home), home + "/shell.log");

  bool visible = false;
  for (int i = 0; i < 1200 && !visible; ++i) {
    std::this_thread::sleep_for(100ms);
    visible = shell_window_visible();
  }
  ASSERT_TRUE(visible) << read_file(home + "/shell.log");
  auto geometry = capture("xwininfo -name 'Vexa Studio'");
  EXPECT_NE(geometry.find("Width: 1440"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 900"), std::string::npos) << geometry;
  auto hints = capture("xprop -name 'Vexa Studio' WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 1024 by 640"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  // The window icon reaches the window manager once the window is shown.
  std::string icon;
  for (int i = 0; i < 600 && icon.find("Icon (256 x 256)") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    icon = capture("xprop -name 'Vexa Studio' -len 8 _NET_WM_ICON");
  }
  EXPECT_NE(icon.find("Icon (256 x 256)"), std::string::npos) << icon;

  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(close_window());
  auto status = wait_for(shell, 120s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pages.requests(), 0);
  EXPECT_NE(read_file(home + "/shell.log").find("Vexa Studio engine boot failed: "), std::string::npos);
}

// The real folder dialog, opened by the page through the bridge: Escape answers "cancelled" and
// changes nothing; a chosen folder answers "picked" and is the saved choice from then on.
TEST(ShellE2E, FolderDialogThroughTheBridge) {
  Reports reports;
  PageServer pages(reports, kDialogPage);
  auto home = make_temp_dir();
  auto shell = spawn({VEXA_SHELL_DEV}, private_env(home), home + "/shell.log");
  const std::string dialog = "xdotool search --sync --onlyvisible --name 'Choose a Vexa Studio workspace folder'";

  auto before = reports.wait("/report-resolve-before", 60s);
  ASSERT_TRUE(before) << read_file(home + "/shell.log");
  EXPECT_EQ((*before)["ok"]["source"], "default");
  EXPECT_EQ((*before)["ok"]["path"], home + "/Documents/Vexa Studio/Projects") << before->dump();

  ASSERT_TRUE(press_until_closed("Choose a Vexa Studio workspace folder", "Escape"));
  auto escaped = reports.wait("/report-pick-escape", 20s);
  ASSERT_TRUE(escaped);
  EXPECT_EQ((*escaped)["err"], "cancelled");
  auto after_escape = reports.wait("/report-resolve-after-escape", 20s);
  ASSERT_TRUE(after_escape);
  // The first resolution saved the default folder; the cancelled dialog changed nothing.
  EXPECT_EQ((*after_escape)["ok"]["source"], "saved");
  EXPECT_EQ((*after_escape)["ok"]["path"], home + "/Documents/Vexa Studio/Projects");

  std::filesystem::create_directories(home + "/Documents/Chosen");
  ASSERT_FALSE(capture("timeout 60 " + dialog).empty());
  // The dialog takes keys only once it is ready, which nothing outside it can see: the folder is
  // typed and confirmed again until the page has its answer. Ctrl+L selects what the location
  // field holds, so each round types the whole path afresh; some GTK versions first enter the
  // folder, and the next round's Return chooses it.
  std::optional<nlohmann::json> picked;
  for (int round = 0; round < 30 && !picked; ++round) {
    std::system("xdotool key ctrl+l");
    std::system(("xdotool type --delay 5 '" + home + "/Documents/Chosen'").c_str());
    std::system("xdotool key Return");
    picked = reports.wait("/report-pick-choose", 2s);
  }
  ASSERT_TRUE(picked);
  EXPECT_EQ((*picked)["ok"], nlohmann::json::parse(R"({"path":")" + home +
                                                   R"(/Documents/Chosen","name":"Chosen","source":"picked"})"));
  auto saved = reports.wait("/report-resolve-after-pick", 20s);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["ok"]["source"], "saved");
  EXPECT_EQ((*saved)["ok"]["path"], home + "/Documents/Chosen");

  ASSERT_TRUE(close_window());
  auto status = wait_for(shell, 120s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0);
}

// The window is created hidden and shown only once the engine thread has decided. The engine
// start runs while the window is built, so the stand-in engine here is made slow to come up
// (its interpreter waits before it starts): there is then a stretch where the window exists but
// is not mapped, and it ends only once the engine answers.
TEST(ShellE2E, WindowStaysHiddenUntilTheEngineIsUp) {
  const char* source = std::getenv("VEXA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  auto home = make_temp_dir();
  const std::filesystem::path engine_dir = home + "/engine";
  std::filesystem::create_directories(engine_dir / ".venv/bin");
  std::filesystem::copy(std::filesystem::path(source) / "services/production-engine/app", engine_dir / "app");
  {
    std::ofstream python(engine_dir / ".venv/bin/python");
    python << "#!/bin/sh\nsleep 4\nexec /usr/bin/python3 \"$@\"\n";
  }
  std::filesystem::permissions(engine_dir / ".venv/bin/python", std::filesystem::perms::owner_all);
  auto env = private_env(home);
  env["VEXA_ENGINE_DIR"] = engine_dir.string();
  auto shell = spawn({VEXA_SHELL_RELEASE}, env, home + "/shell.log");

  std::vector<std::string> states;  // map states seen, without repeats
  for (int i = 0; i < 1500; ++i) {
    auto info = capture("xwininfo -name 'Vexa Studio' 2>/dev/null | grep 'Map State'");
    std::string state = info.find("IsViewable") != std::string::npos  ? "viewable"
                        : info.find("IsUnMapped") != std::string::npos ? "unmapped"
                                                                       : "";
    if (!state.empty() && (states.empty() || states.back() != state)) states.push_back(state);
    if (state == "viewable") break;
    std::this_thread::sleep_for(10ms);
  }
  // On a busy machine the engine may be up before the window is first seen, which is then viewable
  // at once; the cause is checked below: the engine answers as soon as the window is seen mapped.
  const std::vector<std::vector<std::string>> allowed = {{"unmapped", "viewable"}, {"viewable"}};
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), states), allowed.end()) << read_file(home + "/shell.log");
  // The engine it launched answers on 8000 while the window is open.
  httplib::Client engine("127.0.0.1", 8000);
  auto health = engine.Get("/api/v1/health");
  ASSERT_TRUE(health) << read_file(home + "/shell.log");
  EXPECT_EQ(health->status, 200);

  ASSERT_TRUE(close_window());
  auto status = wait_for(shell, 120s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(httplib::Client("127.0.0.1", 8000).Get("/api/v1/health")) << "the owned engine ended with the shell";
}

}  // namespace
}  // namespace vexa::test
