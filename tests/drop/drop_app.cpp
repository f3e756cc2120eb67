// A framework application in its release form (pages from its own table at vexa://localhost)
// for the drop tests. The first page asks the test server on port 5174 which page to show;
// pages report there with no-cors POSTs. VEXA_TEST_DRAG_DROP=0 turns the window's drag-and-drop
// setting off.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/app.hpp"
#include "../shell/page_table.hpp"

namespace {

constexpr const char* kCommon = R"JS(
const remote = 'http://127.0.0.1:5174';
const report = (name, data) =>
  fetch(remote + '/report-' + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(data)});
const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
// Small files whole; a large one by its bytes at 2e9 (read from disk, never whole).
async function describe(f) {
  const d = {name: f.name, size: f.size, type: f.type};
  try {
    if (f.size <= 4096) d.hex = hex(await f.arrayBuffer());
    else d.at2e9 = hex(await f.slice(2e9, 2e9 + 8).arrayBuffer());
  } catch (e) {
    d.error = String(e);
  }
  return d;
}
)JS";

constexpr const char* kIndex = R"JS(
fetch(remote + '/scenario').then((r) => r.text()).then((name) => { location.href = '/' + name + '.html'; });
)JS";

// The whole page is a drop zone; ACCEPT says whether it takes the drop; RELOAD, when set, has
// the page load itself again once it told of a drop.
constexpr const char* kFiles = R"JS(
document.body.style.cssText = 'margin:0;width:100vw;height:100vh';
let seen = {enter: 0, over: 0, leave: 0};
const names = (dt) => Array.from(dt.files, (f) => [f.name, f.type, f.size]);
addEventListener('dragenter', () => { seen.enter++; });
addEventListener('dragleave', () => {
  seen.leave++;
  report('leave', seen);
  seen = {enter: 0, over: 0, leave: 0};
});
addEventListener('dragover', (e) => {
  if (seen.over++ === 0) report('over', {types: Array.from(e.dataTransfer.types), files: names(e.dataTransfer)});
  if (ACCEPT) e.preventDefault();
});
addEventListener('drop', async (e) => {
  e.preventDefault();
  const at = performance.now();
  const dt = e.dataTransfer;
  const out = {types: Array.from(dt.types), trusted: e.isTrusted, x: e.clientX, y: e.clientY, seen,
               uriList: dt.getData('text/uri-list'), count: dt.files.length};
  seen = {enter: 0, over: 0, leave: 0};
  out.files = await Promise.all(Array.from(dt.files, describe));
  out.at = at;
  await report('drop', out);
  if (self.RELOAD) location.reload();
});
report('ready', {});
)JS";

// A frame of another origin on the left half, a drop zone of the page on the right half.
constexpr const char* kFrame = R"JS(
document.body.style.margin = '0';
document.body.innerHTML =
  '<iframe style="position:fixed;left:0;top:0;width:50vw;height:100vh;border:0"></iframe>' +
  '<div id="zone" style="position:fixed;left:50vw;top:0;width:50vw;height:100vh"></div>';
const frame = document.querySelector('iframe');
// Every event but dragover, for the whole life of the page; the first dragover after each enter.
const seen = [];
let told = false;
['dragenter', 'dragover', 'dragleave', 'drop'].forEach((t) => addEventListener(t, (e) => {
  if (t !== 'dragover') seen.push([t, e.target.id || e.target.localName]);
  if (t === 'dragenter') told = false;
  if (t === 'dragover' && !told) {
    told = true;
    report('over', {id: e.target.id});
  }
  if (t === 'dragleave') report('leave', seen);
  if (e.target.id === 'zone') e.preventDefault();
}, true));
addEventListener('drop', (e) => {
  frame.contentWindow.postMessage('tell', '*');
  report('drop', {seen, files: Array.from(e.dataTransfer.files, (f) => f.name)});
});
addEventListener('message', (e) => { if (e.data === 'frame-ready') report('ready', {}); });
frame.src = remote + '/drop-frame';
)JS";

// The page's own drags: one offering /etc/passwd in every form a page can set, onto its own file
// input; one of JSON onto a drop zone of the page; one whose HTML holds a character outside
// Latin-1 besides the link (WebKit then keeps its copy as UTF-16).
constexpr const char* kOwn = R"JS(
document.body.style.margin = '0';
document.body.innerHTML =
  '<div id="passwd" draggable="true" style="position:fixed;left:0;top:0;width:300px;height:250px;background:#ccc">passwd</div>' +
  '<div id="json" draggable="true" style="position:fixed;left:0;top:300px;width:300px;height:250px;background:#cfc">json</div>' +
  '<input id="input" type="file" style="position:fixed;left:400px;top:0;width:380px;height:250px">' +
  '<div id="zone" style="position:fixed;left:400px;top:300px;width:380px;height:250px;background:#ccf"></div>' +
  '<div id="wide" draggable="true" style="position:fixed;left:0;top:555px;width:300px;height:40px;background:#fcc">wide</div>';
const input = document.getElementById('input');
const zone = document.getElementById('zone');
document.getElementById('passwd').addEventListener('dragstart', (e) => {
  e.dataTransfer.setData('text/uri-list', 'file:///etc/passwd');
  e.dataTransfer.setData('text/plain', 'file:///etc/passwd');
  e.dataTransfer.setData('text/html', '<a href="file:///etc/passwd">passwd</a>');
});
document.getElementById('wide').addEventListener('dragstart', (e) => {
  e.dataTransfer.setData('text/html', '<a href="file:///etc/passwd">passwd \u2192</a>');
});
document.getElementById('json').addEventListener('dragstart', (e) => {
  e.dataTransfer.setData('application/json', '{"clip":7}');
  e.dataTransfer.setData('text/plain', 'clip 7');
});
input.addEventListener('change', async () => {
  report('input', {files: await Promise.all(Array.from(input.files, describe))});
});
input.addEventListener('click', () => report('click', {}));
['passwd', 'json'].forEach((id) => document.getElementById(id).addEventListener('dragend', () =>
  report('dragend', {id, files: Array.from(input.files, (f) => f.name)})));
zone.addEventListener('dragover', (e) => e.preventDefault());
// The first and third dragover at each drop target in a drag.
let overs = {};
document.addEventListener('dragover', (e) => {
  const id = e.target.id;
  if (id !== 'input' && id !== 'zone') return;
  overs[id] = (overs[id] || 0) + 1;
  if (overs[id] === 1 || overs[id] === 3) report('over' + overs[id], {id});
});
document.addEventListener('dragend', () => { overs = {}; });
zone.addEventListener('drop', (e) => {
  e.preventDefault();
  report('zone', {json: e.dataTransfer.getData('application/json'), text: e.dataTransfer.getData('text/plain'),
                  files: e.dataTransfer.files.length});
});
report('ready', {});
)JS";

// A frame of another origin filled with its file input on the left half, the page's own file
// input on the right half. WebKit's own drag events (trusted) are only recorded; the shell's
// (untrusted) are taken, and the shell's drop asks the frame what it saw.
constexpr const char* kInputs = R"JS(
document.body.style.margin = '0';
document.body.innerHTML =
  '<iframe style="position:fixed;left:0;top:0;width:50vw;height:100vh;border:0"></iframe>' +
  '<input id="input" type="file" multiple style="position:fixed;left:50vw;top:0;width:50vw;height:100vh">';
const frame = document.querySelector('iframe');
const input = document.getElementById('input');
const names = (files) => Array.from(files, (f) => f.name);
// Every event but the dragovers after the first of a run.
const seen = [];
let overs = 0;
['dragenter', 'dragover', 'dragleave', 'drop'].forEach((t) => addEventListener(t, (e) => {
  if (!e.isTrusted && t === 'dragover') e.preventDefault();
  overs = t === 'dragover' ? overs + 1 : 0;
  if (overs > 1) return;
  const dt = e.dataTransfer;
  seen.push([t, e.isTrusted, e.target.id || e.target.localName, Array.from(dt.types), names(dt.files)]);
  if (t === 'dragover') report(e.isTrusted ? 'webkit-over' : 'over', {});
}, true));
input.addEventListener('change', () => report('input', names(input.files)));
addEventListener('drop', (e) => {
  if (e.isTrusted) return;
  e.preventDefault();
  frame.contentWindow.postMessage('tell', '*');
  report('page', {seen, input: names(input.files), dropped: names(e.dataTransfer.files)});
});
addEventListener('message', (e) => { if (e.data === 'frame-ready') report('ready', {}); });
frame.src = remote + '/input-frame';
)JS";

std::string page(const char* script, const char* prefix = "") {
  return std::string("<!doctype html><html><body><script>") + kCommon + prefix + script + "</script></body></html>";
}

}  // namespace

int main() {
  using namespace vexa;
  static const fw::AccessTable kAccess{};
  static constexpr fw::WindowSpec kOn[] = {
      {.label = "main", .url = "index.html", .title = "drop test", .width = 800, .height = 600, .drag_drop = true}};
  static constexpr fw::WindowSpec kOff[] = {
      {.label = "main", .url = "index.html", .title = "drop test", .width = 800, .height = 600, .drag_drop = false}};
  static const test::PageTable kPages({{"/", page(kIndex)},
                                       {"/index.html", page(kIndex)},
                                       {"/files.html", page(kFiles, "const ACCEPT = true;")},
                                       {"/refuse.html", page(kFiles, "const ACCEPT = false;")},
                                       {"/reload.html", page(kFiles, "const ACCEPT = true; var RELOAD = true;")},
                                       {"/frame.html", page(kFrame)},
                                       {"/own.html", page(kOwn)},
                                       {"/inputs.html", page(kInputs)}});
  const char* setting = std::getenv("VEXA_TEST_DRAG_DROP");
  const bool on = !setting || std::string_view(setting) != "0";

  fw::Builder builder;
  return test::run_page_app(builder, "drop test", "app.vexastudio.droptest",
                            on ? std::span<const fw::WindowSpec>(kOn) : std::span<const fw::WindowSpec>(kOff), kAccess,
                            kPages);
}
