// A framework application in its release form (pages from its own table at vexa://localhost)
// for the page-permission tests: pointer lock, device names after a capture answer, and the
// clipboard. The first page asks the test server on port 5174 which page to show; pages report
// there with no-cors POSTs. Built with WebKit's stand-in capture devices.
#include <cstdio>

#include "framework/app.hpp"
#include "page_table.hpp"

namespace {

constexpr const char* kCommon = R"JS(
const remote = 'http://127.0.0.1:5174';
const report = (name, data) =>
  fetch(remote + '/report-' + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(data)});
const outcome = (p) => p.then((ok) => ({ok}), (e) => ({err: e.name || String(e)}));
)JS";

constexpr const char* kIndex = R"JS(
fetch(remote + '/scenario').then((r) => r.text()).then((name) => {
  const [page, query] = name.split('?');
  location.href = '/' + page + '.html' + (query ? '?' + query : '');
});
)JS";

// The whole window takes the mouse; a press asks to lock the pointer.
constexpr const char* kPointer = R"JS(
document.body.style.cssText = 'margin:0;width:100vw;height:100vh';
addEventListener('mousedown', () => document.body.requestPointerLock());
document.addEventListener('pointerlockchange', () =>
  report('pointer', {locked: document.pointerLockElement === document.body}));
document.addEventListener('pointerlockerror', () => report('pointer', {locked: false, error: true}));
report('ready', {});
)JS";

// Asks for the microphone (the test answers the question), then lists the devices.
constexpr const char* kDevices = R"JS(
(async () => {
  const before = await navigator.mediaDevices.enumerateDevices();
  const capture = await outcome(navigator.mediaDevices.getUserMedia({audio: true}).then((s) => {
    s.getTracks().forEach((t) => t.stop());
    return 'allowed';
  }));
  const after = await navigator.mediaDevices.enumerateDevices();
  const names = (list) => list.map((d) => [d.kind, d.label]);
  report('devices', {capture, before: names(before), after: names(after)});
})();
)JS";

// A button of the local page, a local text field and a frame. The button reads the clipboard and
// then writes its own text; in "pagehide" it first removes the frame. The frame is of another
// origin (the test server's, which makes it act as the address's query says), or in "local" a
// local about:blank frame. In "back" the page goes to another local page ("away") once its frame
// is there, which goes back at once: the page returns from the back-forward cache.
constexpr const char* kClipboard = R"JS(
const mode = location.search.slice(1);
document.body.style.margin = '0';
document.body.innerHTML = '<button style="display:block;width:100vw;height:150px">copy</button>' +
  '<input style="display:block;box-sizing:border-box;width:100vw;height:50px">' +
  '<iframe style="display:block;border:0;width:100vw;height:300px"></iframe>';
const frame = document.querySelector('iframe');
document.querySelector('button').addEventListener('click', async () => {
  if (mode === 'pagehide') frame.remove();
  const read = await outcome(navigator.clipboard.readText());
  const write = await outcome(navigator.clipboard.writeText('copied by the local page').then(() => 'written'));
  report('local', {read, write});
});
document.querySelector('input').addEventListener('input', (e) => report('field', {value: e.target.value}));
if (mode === 'away') {
  history.back();
} else if (mode === 'local') {
  frame.onload = () => report('ready', {});
  frame.src = 'about:blank';
} else {
  addEventListener('message', (e) => {
    if (e.data !== 'frame-ready') return;
    if (mode !== 'back' || sessionStorage.getItem('away')) return report('ready', {});
    sessionStorage.setItem('away', '1');
    setTimeout(() => { location.href = '/clipboard.html?away'; });
  });
  addEventListener('pageshow', (e) => { if (e.persisted) report('ready', {restored: true}); });
  frame.src = remote + '/clip-frame?' + (mode === 'back' ? 'blur' : mode);
}
)JS";

std::string page(const char* script) {
  return std::string("<!doctype html><html><body><script>") + kCommon + script + "</script></body></html>";
}

}  // namespace

int main() {
  using namespace vexa;
  static const fw::AccessTable kAccess{};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "permission test", .width = 800, .height = 600, .visible = true}};
  static const test::PageTable kPages({{"/", page(kIndex)},
                                       {"/index.html", page(kIndex)},
                                       {"/pointer.html", page(kPointer)},
                                       {"/devices.html", page(kDevices)},
                                       {"/clipboard.html", page(kClipboard)}});

  fw::Builder builder;
  return test::run_page_app(builder, "permission test", "app.vexastudio.permissiontest", kWindows, kAccess, kPages);
}
