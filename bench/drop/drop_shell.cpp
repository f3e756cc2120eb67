// The shell's side of the drop bench: a framework application (window drag-and-drop on) whose
// page is one drop zone. It reports to the bench's server on port 5174 when the hover is
// accepted and, at its drop handler, the wall-clock time the handler started.
#include <cstdio>

#include "../../tests/shell/page_table.hpp"
#include "drop_stamp.hpp"
#include "framework/app.hpp"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><html><body style="margin:0;width:100vw;height:100vh"><script>
const report = (name, data) => fetch('http://127.0.0.1:5174/report-' + name,
                                     {method: 'POST', mode: 'no-cors', body: JSON.stringify(data)});
let told = false;
addEventListener('dragenter', () => { told = false; });
addEventListener('dragover', (e) => {
  e.preventDefault();
  if (!told) { told = true; report('over', {}); }
});
addEventListener('drop', async (e) => {
  const at = performance.timeOrigin + performance.now();
  e.preventDefault();
  const f = e.dataTransfer.files[0];
  const tail = f.size > 2e9 ? new Uint8Array(await f.slice(2e9, 2e9 + 8).arrayBuffer()) : [];
  report('drop', {at, name: f.name, size: f.size, tail: Array.from(tail)});
});
report('ready', {});
</script></body></html>)HTML";

}  // namespace

int main() {
  using namespace vexa;
  bench::stamp_gtk_drops();
  static const fw::AccessTable kAccess{};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "drop bench", .width = 800, .height = 600, .drag_drop = true}};
  static const test::PageTable kPages({{"/", kPage}, {"/index.html", kPage}});
  fw::Builder builder;
  return test::run_page_app(builder, "drop bench", "app.vexastudio.dropbench", kWindows, kAccess, kPages);
}
