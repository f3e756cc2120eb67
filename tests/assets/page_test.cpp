// The embedded table served to the real web view: what a page's fetch and the WebAssembly
// loader see of each entry's type.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "../shell/process.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

nlohmann::json run_page() {
  auto home = make_temp_dir();
  auto shell = spawn({VEXA_PAGE_HOST, home + "/report.json"},
                     {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CACHE_HOME", home + "/cache"},
                      {"XDG_CONFIG_HOME", home + "/config"}},
                     home + "/host.log");
  auto status = wait_for(shell, 120s);
  if (!status) kill_and_reap(shell);
  EXPECT_EQ(status, 0) << read_file(home + "/host.log");
  auto report = read_file(home + "/report.json");
  if (report.empty()) return nullptr;
  return nlohmann::json::parse(report);
}

TEST(PageSeesTypes, StreamingWasmAndFetchHeaders) {
  auto r = run_page();
  ASSERT_TRUE(r.is_object());
  // The inference runtime loads its modules this way; it insists on application/wasm.
  EXPECT_EQ(r["instantiateStreaming"], 5);
  EXPECT_EQ(r["compileStreaming"], nlohmann::json::array({"add"}));
  EXPECT_EQ(r["styled"], "rgb(18, 52, 86)");
  EXPECT_EQ(r["lines"], "same");

  struct Case {
    const char* path;
    const char* type;
    int length;
  };
  const Case cases[] = {
      {"/assets/checks.js", "text/javascript", -1},
      {"/assets/style.css", "text/css", 25},
      {"/page.html", "text/html; charset=utf-8", 43},
      {"/", "text/html; charset=utf-8", 146},
      {"/no/such/route", "text/html; charset=utf-8", 146},
      {"/assets/add.wasm", "application/wasm", 41},
      {"/assets/empty.txt", "text/plain; charset=utf-8", 0},
      {"/assets/lines.txt", "text/plain; charset=utf-8", 48890},
  };
  const auto& types = r["types"];
  ASSERT_TRUE(types.is_object()) << r.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto& seen = types[c.path];
    EXPECT_EQ(seen["status"], 200);
    EXPECT_EQ(seen["type"], std::string(c.type));
    if (c.length >= 0) {
      EXPECT_EQ(seen["length"], c.length);
    }
  }
}

}  // namespace
}  // namespace vexa::test
