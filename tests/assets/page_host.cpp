// A release-style shell around the page-dist table: the window opens its index page, whose
// script reports what it saw through the bridge command "report". The report's argument text is
// written to the file named on the command line, then the program ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "framework/app.hpp"
#include "vexa_page_assets.hpp"

int main(int argc, char** argv) {
  using namespace vexa;
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_host <report-file>\n");
    return 2;
  }
  static const std::string report_path = argv[1];
  static constexpr std::string_view kMain[] = {"main"};
  static constexpr fw::Grant kGrant[] = {{fw::OriginKind::local, kMain, {}}};
  static constexpr fw::AclEntry kEntries[] = {{"report", kGrant}};
  static const fw::AccessTable kAccess{kEntries};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "page host", .width = 640, .height = 480}};

  fw::Context ctx;
  ctx.product_name = "page host";
  ctx.identifier = "app.vexastudio.pagehost";
  ctx.windows = kWindows;
  ctx.access = &kAccess;
  ctx.assets = &generated::vexa_page_assets;

  fw::Builder builder;
  builder.invoke_handler([](std::string_view name, std::string_view json,
                            fw::AppHandle& app) -> std::optional<Result<std::string>> {
    if (name != "report") return std::nullopt;
    std::ofstream(report_path, std::ios::binary) << json;
    app.request_exit();
    return std::string("null");
  });
  auto app = builder.build(ctx);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  // A page that never reports must not hold the test for ever.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "page_host: no report\n");
    _exit(3);
  }).detach();
  app->run([](fw::AppHandle&, fw::RunEvent) {});
}
