// What the page may do beyond its own document, in the real window under a virtual display, in a
// private network namespace: lock the pointer on a press, see device names once the user allowed
// a capture device, and use the clipboard through the user's gestures while a frame of another
// origin reads nothing. Input comes from xdotool; the X clipboard is set and read with xclip.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <set>
#include <thread>

#include "process.hpp"
#include "../support/reports.hpp"
#include "../support/window_probe.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tells the page which test page to show, serves the remote frame and collects reports.
class TestServer {
 public:
  explicit TestServer(std::string scenario) : scenario_(std::move(scenario)) {
    server_.Get("/scenario", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(scenario_, "text/plain");
    });
    server_.Get("/clip-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kClipFrame, "text/html");
    });
    server_.Post(R"(/report-(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      reports.put(req.matches[1], req.body);
      res.set_content("ok", "text/plain");
    });
    if (!server_.bind_to_port("127.0.0.1", 5174)) throw std::runtime_error("cannot listen on port 5174");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  Reports reports;

 private:
  // A frame of another origin: on a click it tries every way to read the clipboard, at once and
  // again in a later task, handing the focus to the local page (which a frame may do) first.
  static constexpr const char* kClipFrame = R"JS(<!doctype html><html><body style="margin:0">
<textarea style="width:100vw;height:100vh"></textarea><script>
const area = document.querySelector('textarea');
const outcome = (p) => p.then((ok) => ({ok}), (e) => ({err: e.name || String(e)}));
function paste() {
  area.value = '';
  area.focus();
  let ran;
  try { ran = document.execCommand('paste'); } catch (e) { ran = e.name; }
  return {ran, text: area.value};
}
area.addEventListener('click', async () => {
  const out = {inClick: paste()};
  parent.focus();
  out.readText = await outcome(navigator.clipboard.readText());
  await new Promise((resolve) => setTimeout(resolve));
  out.later = paste();
  out.readTextLater = await outcome(navigator.clipboard.readText());
  fetch('/report-frame', {method: 'POST', body: JSON.stringify(out)});
});
parent.postMessage('frame-ready', '*');
</script></body></html>)JS";

  std::string scenario_;
  httplib::Server server_;
  std::thread thread_;
};

struct App {
  std::string home = make_temp_dir();
  Spawned process;

  App() {
    process = spawn({VEXA_PERMISSION_APP},
                    {{"HOME", home},
                     {"XDG_DATA_HOME", home + "/data"},
                     {"XDG_CACHE_HOME", home + "/cache"},
                     {"VEXA_TEST_MOCK_CAPTURE", "1"}},
                    home + "/app.log");
  }
  ~App() { kill_and_reap(process); }
  std::string log() const { return read_file(home + "/app.log"); }
};

int run(const std::string& command) { return std::system(command.c_str()); }

// Presses the left button at (x, y) of the test window.
void click_window_at(int x, int y) {
  const std::string window = "$(timeout 60 xdotool search --sync --onlyvisible --name '^permission test$' | head -1)";
  ASSERT_EQ(run("w=" + window + " && xdotool windowfocus --sync \"$w\" && xdotool mousemove --window \"$w\" --sync " +
                std::to_string(x) + " " + std::to_string(y) + " click 1"),
            0);
}

// Answers the capture question with the button's mnemonic.
void answer_capture_dialog(const char* key) { ASSERT_TRUE(press_until_closed("Microphone and camera", key, Focus::take)); }

TEST(PagePermissions, PointerLocksOnAPress) {
  TestServer server("pointer");
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
  click_window_at(400, 300);
  auto r = server.reports.wait("pointer", 60s);
  ASSERT_TRUE(r) << app.log();
  EXPECT_EQ(*r, json({{"locked", true}}));
}

// Device names are the user's to give: none before the question, the microphones' names once
// the microphone is allowed (the camera, not asked for, stays unnamed), and none after a refusal.
TEST(PagePermissions, DeviceNamesFollowTheCaptureAnswer) {
  struct Case {
    const char* key;
    json capture;
    std::set<std::string> named_kinds;
  };
  const Case cases[] = {
      {"alt+a", {{"ok", "allowed"}}, {"audioinput"}},
      {"alt+d", {{"err", "NotAllowedError"}}, {}},
  };
  // Kinds whose every device is named; a kind with an unnamed device is left out.
  auto named_kinds = [](const json& devices) {
    std::set<std::string> named, unnamed;
    for (const auto& d : devices) (d[1].get<std::string>().empty() ? unnamed : named).insert(d[0].get<std::string>());
    for (const auto& kind : unnamed) named.erase(kind);
    return named;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TestServer server("devices");
    App app;
    answer_capture_dialog(c.key);
    auto r = server.reports.wait("devices", 60s);
    ASSERT_TRUE(r) << app.log();
    EXPECT_EQ((*r)["capture"], c.capture);
    EXPECT_EQ(named_kinds((*r)["before"]), std::set<std::string>()) << r->dump();
    ASSERT_FALSE((*r)["after"].empty()) << r->dump();
    EXPECT_EQ(named_kinds((*r)["after"]), c.named_kinds) << r->dump();
  }
}

std::string x_clipboard() { return capture("xclip -o -selection clipboard 2>/dev/null"); }
// xclip keeps serving the selection from the background until another program takes it.
int set_x_clipboard(const std::string& text, const std::string& target) {
  return run("printf %s '" + text + "' | xclip -selection clipboard -t '" + target + "'");
}

TEST(PagePermissions, ClipboardFollowsTheUsersGestures) {
  TestServer server("clipboard");
  const std::string secret = "secret-on-the-desktop-clipboard";
  App app;
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();

  // Clicks in the remote frame: none of its reads sees the secret, offered in the form the
  // editing commands read and in the form the clipboard interface reads.
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(set_x_clipboard(secret, target), 0);
    server.reports.forget("frame");
    click_window_at(400, 350);
    auto frame = server.reports.wait("frame", 60s);
    ASSERT_TRUE(frame) << app.log();
    EXPECT_EQ(frame->dump().find(secret), std::string::npos) << frame->dump();
    EXPECT_TRUE((*frame)["readText"].contains("err")) << frame->dump();
  }

  // A click on the local page's button: it reads the clipboard and writes its own text to it.
  click_window_at(400, 100);
  auto local = server.reports.wait("local", 60s);
  ASSERT_TRUE(local) << app.log();
  EXPECT_EQ((*local)["read"], json({{"ok", secret}})) << local->dump();
  EXPECT_EQ((*local)["write"], json({{"ok", "written"}})) << local->dump();
  std::string now;
  for (int i = 0; i < 600 && now != "copied by the local page"; ++i) {
    now = x_clipboard();
    if (now != "copied by the local page") std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(now, "copied by the local page");
}

}  // namespace
}  // namespace vexa::test
