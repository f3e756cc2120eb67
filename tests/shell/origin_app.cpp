// A framework application in its release form (pages from its own table at vexa://localhost)
// with test pages, for the origin tests. It writes its bridge key to the file named by argv[1],
// so the test can hand the real key to a remote frame. Remote pages come from port 5174.
#include <cstdio>
#include <fstream>

#include "framework/app.hpp"
#include "page_table.hpp"

namespace {

// Pages report to the test server with no-cors POSTs: the report's answer is never read.
constexpr const char* kCommon = R"JS(
const remote = 'http://127.0.0.1:5174';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const report = (name, data) =>
  fetch(remote + '/report-' + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(data)});
async function call(cmd, args) {
  try { return {ok: await window.__VEXA_BRIDGE__.invoke(cmd, args)}; } catch (e) { return {err: String(e)}; }
}
)JS";

// The local page sets the title, embeds a remote frame that holds the real key and tries to set
// it too, sets it again itself, then leaves for a remote page. Back from it (restored or loaded
// anew), it goes on to a fresh local document.
constexpr const char* kIndex = R"JS(
const back = () => { location.href = 'again.html'; };
addEventListener('pageshow', (e) => { if (e.persisted) back(); });
if (performance.getEntriesByType('navigation')[0].type === 'back_forward') back();
else (async () => {
  const r = {hasBridge: typeof window.__VEXA_BRIDGE__ === 'object'};
  r.setTitle = await call('plugin:window|set_title', {value: 'local title'});
  r.options = (await fetch('/__vexa_ipc__', {method: 'OPTIONS'})).status;
  const fromFrame = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), {once: true}));
  const frame = document.createElement('iframe');
  frame.src = remote + '/frame';
  document.body.appendChild(frame);
  r.frame = await fromFrame;
  // Requests reach the shell in the order sent: these come after everything the frame sent.
  r.titleAfterFrame = await call('plugin:window|title');
  r.setAfterFrame = await call('plugin:window|set_title', {value: 'local after frame'});
  r.titleAfterSet = await call('plugin:window|title');
  await report('local', r);
  location.href = remote + '/remote';
})();
)JS";

// Back on the local origin after a remote page.
constexpr const char* kAgain = R"JS(
(async () => {
  const r = {hasBridge: typeof window.__VEXA_BRIDGE__ === 'object'};
  r.setTitle = await call('plugin:window|set_title', {value: 'local again'});
  r.title = await call('plugin:window|title');
  await report('again', r);
})();
)JS";

std::string page(const char* script) {
  return std::string("<!doctype html><html><body><script>") + kCommon + script + "</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa;
  if (argc != 2) {
    std::fprintf(stderr, "usage: origin_app KEY_FILE\n");
    return 2;
  }
  static constexpr std::string_view kMain[] = {"main"};
  static constexpr fw::Grant kGrant[] = {{fw::OriginKind::local, kMain, {}}};
  static constexpr fw::AclEntry kEntries[] = {{"plugin:window|set_title", kGrant}, {"plugin:window|title", kGrant}};
  static const fw::AccessTable kAccess{kEntries};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "origin test", .width = 800, .height = 600, .visible = true}};
  static const test::PageTable kPages(
      {{"/", page(kIndex)}, {"/index.html", page(kIndex)}, {"/again.html", page(kAgain)}});

  fw::Builder builder;
  std::ofstream(argv[1]) << builder.bridge_key();
  return test::run_page_app(builder, "origin test", "app.vexastudio.origintest", kWindows, kAccess, kPages);
}
