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
#include "../support/scenario_server.hpp"
#include "../support/window_probe.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tells the page which test page to show, serves the remote frame and collects reports.
class TestServer : public ScenarioServer {
 public:
  explicit TestServer(std::string scenario)
      : ScenarioServer(5174, std::move(scenario), [](httplib::Server& server) {
        // The frame's script comes from a file of its own, as a page whose policy refuses inline
        // script has it: the shell's own script must still see the frame.
        server.Get("/clip-frame", [](const httplib::Request&, httplib::Response& res) {
          res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'unsafe-inline'");
          res.set_content(kClipFrame, "text/html");
        });
        server.Get("/clip-frame.js", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(kClipFrameScript, "text/javascript");
        });
        server.Get("/clip-child.js", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(kClipChildScript, "text/javascript");
        });
      }) {}

 private:
  static constexpr const char* kClipFrame = R"(<!doctype html><html><body style="margin:0">
<textarea style="display:block;border:0;width:100vw;height:100vh"></textarea>
<script src="/clip-frame.js"></script></body></html>)";

  // A frame of another origin that tries to read the clipboard, both ways, at the moment its
  // address names: "click" in its own click (at once, and again in a later task after handing
  // the focus to the local page, which a frame may do), "blur" when the user clicks back on the
  // local page, "focus" when the user's Tab moves into it, "pagehide" when the local page
  // removes it, "child" from an about:blank frame of its own when the user clicks back on the
  // local page; "idle" never.
  static constexpr const char* kClipFrameScript = R"JS(
const mode = location.search.slice(1);
const report = (name, data) => fetch('/report-' + name, {method: 'POST', body: JSON.stringify(data)});
const outcome = (p) => p.then((ok) => ({ok}), (e) => ({err: e.name || String(e)}));
const area = document.querySelector('textarea');
function paste() {
  area.value = '';
  area.focus();
  let ran;
  try { ran = document.execCommand('paste'); } catch (e) { ran = e.name; }
  return {ran, text: area.value};
}
async function readBoth() {
  const out = {paste: paste()};
  out.readText = await outcome(navigator.clipboard.readText());
  report('frame', out);
}
if (mode === 'click') {
  area.addEventListener('click', async () => {
    const out = {inClick: paste()};
    parent.focus();
    out.readText = await outcome(navigator.clipboard.readText());
    await new Promise((resolve) => setTimeout(resolve));
    out.later = paste();
    out.readTextLater = await outcome(navigator.clipboard.readText());
    report('frame', out);
  });
} else if (mode === 'blur' || mode === 'focus') {
  area.addEventListener('focus', () => report('frame-focused', {}));
  addEventListener(mode, readBoth);
} else if (mode === 'pagehide') {
  addEventListener('pagehide', () => navigator.sendBeacon('/report-frame', JSON.stringify({paste: paste()})));
}
if (mode === 'child') {
  area.remove();
  const child = document.createElement('iframe');
  child.style.cssText = 'display:block;border:0;width:100vw;height:100vh';
  child.src = 'about:blank';
  child.onload = () => {
    const script = child.contentDocument.createElement('script');
    script.src = '/clip-child.js';
    child.contentDocument.body.appendChild(script);
  };
  document.body.appendChild(child);
} else {
  parent.postMessage('frame-ready', '*');
}
)JS";

  // The about:blank child: reads when it loses the focus, and says which origin it has.
  static constexpr const char* kClipChildScript = R"JS(
const report = (name, data) => fetch(parent.location.origin + '/report-' + name, {method: 'POST', body: JSON.stringify(data)});
const outcome = (p) => p.then((ok) => ({ok}), (e) => ({err: e.name || String(e)}));
document.body.style.margin = '0';
const area = document.body.appendChild(document.createElement('textarea'));
area.style.cssText = 'display:block;border:0;width:100vw;height:100vh';
area.addEventListener('focus', () => report('frame-focused', {}));
addEventListener('blur', async () => {
  area.value = '';
  area.focus();
  let ran;
  try { ran = document.execCommand('paste'); } catch (e) { ran = e.name; }
  const out = {paste: {ran, text: area.value}, origin: self.origin, locationOrigin: location.origin};
  out.readText = await outcome(navigator.clipboard.readText());
  report('frame', out);
});
top.postMessage('frame-ready', '*');
)JS";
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

const std::string kWindow = "$(timeout 60 xdotool search --sync --onlyvisible --name '^permission test$' | head -1)";

// Presses a button (the left one unless said) at (x, y) of the test window. The server takes the
// move and the press in order; a synchronous move to where the pointer already is would wait
// for a motion that never comes.
void click_window_at(int x, int y, int button = 1) {
  ASSERT_EQ(run("w=" + kWindow + " && xdotool windowfocus --sync \"$w\" && xdotool mousemove --window \"$w\" " +
                std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button)),
            0);
}

// Presses keys (xdotool's names) in the test window.
void press_keys(const std::string& keys) {
  ASSERT_EQ(run("w=" + kWindow + " && xdotool windowfocus --sync \"$w\" && xdotool key --clearmodifiers " + keys), 0);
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

// The clipboard page: a button of the local page (y 0-150) that reads the clipboard and then
// writes its own text, a local text field (y 150-200), and below it a frame (y 200-500).
constexpr int kButtonY = 75, kFieldY = 175, kFrameY = 350;
const std::string kSecret = "secret-on-the-desktop-clipboard";

// Waits for the clipboard page, with the secret on the desktop clipboard in the form `target`.
void start_clipboard_page(TestServer& server, App& app, const char* target) {
  ASSERT_EQ(set_x_clipboard(kSecret, target), 0);
  ASSERT_TRUE(server.reports.wait("ready", 60s)) << app.log();
}

// A frame of another origin reads nothing at any moment of the user's gestures, whatever the
// gesture went to; and while it is (or was) part of the page, the local page's own read in its
// click is refused too, while its write still goes out. Both forms of the secret: the one the
// editing commands read and the one the clipboard interface reads.
struct GestureCase {
  const char* mode;
  std::function<void(TestServer&)> gesture;  // ends with the frame's attempt under way
  bool clicks_local = false;                  // the gesture clicked the local page's button
};

void focus_frame(TestServer& server) {
  click_window_at(400, kFrameY);
  ASSERT_TRUE(server.reports.wait("frame-focused", 60s));
}

const GestureCase kGestures[] = {
    // Its own click.
    {"click", [](TestServer&) { click_window_at(400, kFrameY); }},
    // The user clicks into the frame, then back on the local page: its blur handler reads.
    {"blur", [](TestServer& server) { focus_frame(server); click_window_at(400, kButtonY); }, true},
    // The user types in the local field and presses Tab: its focus handler reads.
    {"focus",
     [](TestServer& server) {
       click_window_at(400, kFieldY);
       press_keys("a");
       ASSERT_TRUE(server.reports.wait("field", 60s));
       press_keys("Tab");
     }},
    // The local page removes it in a click: its pagehide handler pastes.
    {"pagehide", [](TestServer&) { click_window_at(400, kButtonY); }, true},
    // As "blur", on its page brought back from the back-forward cache after a local page was
    // shown, which starts no document.
    {"back",
     [](TestServer& server) {
       EXPECT_EQ(*server.reports.wait("ready", 0s), json({{"restored", true}}));
       focus_frame(server);
       click_window_at(400, kButtonY);
     },
     true},
    // Its about:blank child, clicked into and then left for the local page.
    {"child", [](TestServer& server) { focus_frame(server); click_window_at(400, kButtonY); }, true},
};

// One gesture a test of its own, so the gestures can run side by side.
class RemoteFrameReadsNothing : public ::testing::TestWithParam<GestureCase> {};

TEST_P(RemoteFrameReadsNothing, DuringTheUsersGestures) {
  const GestureCase& c = GetParam();
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    SCOPED_TRACE(std::string(c.mode) + " " + target);
    TestServer server(std::string("clipboard?") + c.mode);
    App app;
    start_clipboard_page(server, app, target);
    c.gesture(server);
    auto frame = server.reports.wait("frame", 60s);
    ASSERT_TRUE(frame) << app.log();
    EXPECT_EQ(frame->dump().find(kSecret), std::string::npos) << frame->dump();
    if (frame->contains("readText")) {
      EXPECT_TRUE((*frame)["readText"].contains("err")) << frame->dump();
    }
    // An about:blank child has its creator's origin, which is what the shell counts.
    if (std::string(c.mode) == "child") {
      EXPECT_EQ((*frame)["origin"], "http://127.0.0.1:5174") << frame->dump();
    }

    if (!c.clicks_local) click_window_at(400, kButtonY);
    auto local = server.reports.wait("local", 60s);
    ASSERT_TRUE(local) << app.log();
    EXPECT_TRUE((*local)["read"].contains("err")) << local->dump();
    EXPECT_EQ((*local)["write"], json({{"ok", "written"}})) << local->dump();
  }
}

INSTANTIATE_TEST_SUITE_P(PagePermissions, RemoteFrameReadsNothing, ::testing::ValuesIn(kGestures),
                         [](const ::testing::TestParamInfo<GestureCase>& info) { return std::string(info.param.mode); });

// Without a document of another origin in the page (a local about:blank frame is no such
// document), the local page reads the clipboard in its click and writes its own text to it.
TEST(PagePermissions, LocalPageReadsTheClipboardInItsClick) {
  TestServer server("clipboard?local");
  App app;
  start_clipboard_page(server, app, "text/plain;charset=utf-8");
  click_window_at(400, kButtonY);
  auto local = server.reports.wait("local", 60s);
  ASSERT_TRUE(local) << app.log();
  EXPECT_EQ((*local)["read"], json({{"ok", kSecret}})) << local->dump();
  EXPECT_EQ((*local)["write"], json({{"ok", "written"}})) << local->dump();
  std::string now;
  for (int i = 0; i < 600 && now != "copied by the local page"; ++i) {
    now = x_clipboard();
    if (now != "copied by the local page") std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(now, "copied by the local page");
}

// Waits until the test application shows a popup menu.
bool wait_for_popup_menu() {
  const std::string shown =
      "for id in $(xdotool search --onlyvisible --class '^permission_app$'); do "
      "xprop -id \"$id\" _NET_WM_WINDOW_TYPE | grep -q POPUP_MENU && exit 0; done; exit 1";
  for (int i = 0; i < 1200; ++i) {
    if (run(shown) == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The user's own paste is no script read: Ctrl+V, or Paste in the context menu, into a local
// field pastes with a frame of another origin in the page.
TEST(PagePermissions, UsersPasteReachesALocalFieldBesideARemoteFrame) {
  struct Case {
    const char* how;
    std::function<void()> paste;
  };
  const Case cases[] = {
      {"ctrl+v", [] { press_keys("ctrl+v"); }},
      // Paste is the menu's item with the mnemonic P.
      {"context menu",
       [] {
         click_window_at(400, kFieldY, 3);
         ASSERT_TRUE(wait_for_popup_menu());
         ASSERT_EQ(run("xdotool key p"), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TestServer server("clipboard?idle");
    App app;
    start_clipboard_page(server, app, "UTF8_STRING");
    click_window_at(400, kFieldY);
    c.paste();
    auto field = server.reports.wait("field", 60s);
    ASSERT_TRUE(field) << app.log();
    EXPECT_EQ((*field)["value"], kSecret);
  }
}

}  // namespace
}  // namespace vexa::test
