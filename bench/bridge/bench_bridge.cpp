// Measures what a large argument costs through the bridge. The page sends a 64 MiB string to a
// command that answers it back (round trip) and to one that answers null (one way); native
// timings show what our side adds (argument reading, reply building) next to a memcpy.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common/args.hpp"
#include "framework/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const n = 64 * 1024 * 1024;
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let chunk = '';
  for (let i = 0; i < 65536; i++) chunk += alphabet[(i * 7919) % 64];
  const s = chunk.repeat(n / 65536);
  const out = {roundTrip: [], oneWay: []};
  for (let i = 0; i < 5; i++) {
    let t = performance.now();
    const back = await window.__VEXA_BRIDGE__.invoke('echo', {data: s});
    out.roundTrip.push(performance.now() - t);
    if (back.length !== s.length) out.error = 'length mismatch';
    t = performance.now();
    await window.__VEXA_BRIDGE__.invoke('sink', {data: s});
    out.oneWay.push(performance.now() - t);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>)HTML";

double g_args_ms = 0, g_reply_ms = 0;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using namespace vexa;
  // memcpy baselines: into a reused buffer and into fresh pages.
  std::string src(64u << 20, 'A');
  std::string reused(src.size(), '\0');
  std::memcpy(reused.data(), src.data(), src.size());
  std::vector<double> reuse_ms, fresh_ms;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    std::memcpy(reused.data(), src.data(), src.size());
    reuse_ms.push_back(ms_since(t));
    t = Clock::now();
    std::string fresh(src);
    fresh_ms.push_back(ms_since(t));
  }

  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
  server.Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content("ok", "text/plain");
    std::printf("page timings (ms): %s\n", req.body.c_str());
    std::printf("native: argument read %.1f ms, reply built %.1f ms (last call)\n", g_args_ms, g_reply_ms);
    std::printf("memcpy 64 MiB: reused buffer %.1f ms, fresh pages %.1f ms\n", median(reuse_ms), median(fresh_ms));
    std::fflush(stdout);
    _exit(0);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread([&] { server.listen_after_bind(); }).detach();
  static std::string dev_url = "http://127.0.0.1:" + std::to_string(port) + "/";

  static constexpr std::string_view kMain[] = {"main"};
  static constexpr fw::Grant kGrant[] = {{fw::OriginKind::local, kMain, {}}};
  static constexpr fw::AclEntry kEntries[] = {{"echo", kGrant}, {"sink", kGrant}};
  static const fw::AccessTable kAccess{kEntries};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "bridge bench", .width = 800, .height = 600, .visible = true}};

  fw::Context ctx;
  ctx.product_name = "bridge bench";
  ctx.identifier = "app.vexastudio.bench";
  ctx.dev = true;
  ctx.dev_url = dev_url;
  ctx.windows = kWindows;
  ctx.access = &kAccess;

  fw::Builder builder;
  builder.invoke_handler([](std::string_view name, std::string_view json, fw::AppHandle&)
                             -> std::optional<Result<std::string>> {
    auto t = Clock::now();
    Args args(name, json, Args::Padding::present);
    auto data = args.text("data");
    g_args_ms = ms_since(t);
    if (!data) return fail(data.error());
    if (name == "sink") return std::string("null");
    t = Clock::now();
    std::string reply;
    reply.reserve(data->size() + 2);
    reply.push_back('"');
    reply.append(*data);  // Base64 alphabet: nothing to escape
    reply.push_back('"');
    g_reply_ms = ms_since(t);
    return reply;
  });
  auto app = builder.build(ctx);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(3));
    std::fprintf(stderr, "bench timed out\n");
    _exit(1);
  }).detach();
  app->run([](fw::AppHandle&, fw::RunEvent) {});
}
