// Measures what a large argument costs through the bridge. The page sends a 64 MiB string to a
// command that answers it back (round trip) and to one that answers null (one way); native
// timings show what our side adds (argument reading, reply building) next to a memcpy.
// Memory: the shell's resident size before the round trips, its peak during each (as a multiple
// of the payload), and what stays after one and after ten, at once and after the idle period
// that frees a parked large buffer; then the peaks of calls that carry a large argument only and
// a large reply only.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/args.hpp"
#include "framework/app.hpp"
#include "platform/large_buffers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const invoke = window.__VEXA_BRIDGE__.invoke;
  const n = 64 * 1024 * 1024;
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let chunk = '';
  for (let i = 0; i < 65536; i++) chunk += alphabet[(i * 7919) % 64];
  const s = chunk.repeat(n / 65536);
  const idle = () => new Promise(r => setTimeout(r, IDLE_MS));
  const out = {roundTrip: [], oneWay: []};
  await invoke('mark', {label: 'before'});
  for (let i = 1; i <= 10; i++) {
    let t = performance.now();
    const back = await invoke('echo', {data: s});
    out.roundTrip.push(performance.now() - t);
    if (back.length !== s.length) out.error = 'length mismatch';
    await invoke('mark', {label: 'after ' + i});
    if (i == 1 || i == 10) {
      await idle();
      await invoke('mark', {label: 'after ' + i + ' + idle'});
    }
  }
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    await invoke('sink', {data: s});
    out.oneWay.push(performance.now() - t);
    await invoke('mark', {label: 'one way ' + (i + 1)});
  }
  for (let i = 0; i < 3; i++) {
    const back = await invoke('source', {});
    if (back.length !== s.length) out.error = 'length mismatch';
    await invoke('mark', {label: 'reply only ' + (i + 1)});
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>)HTML";

std::string page_text() {
  std::string text = kPage;
  // A little longer than a parked buffer waits, so the idle marks see it freed.
  const auto wait = std::to_string(vexa::platform::kParkedIdle.count() + 1000);
  return text.replace(text.find("IDLE_MS"), 7, wait);
}

double g_args_ms = 0, g_reply_ms = 0;

// Resident and peak resident size of this process (the shell's side of the web view), in bytes.
struct Rss {
  double now = 0, peak = 0;
};
Rss read_rss() {
  Rss rss;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) rss.now = std::stod(line.substr(6)) * 1024;
    if (line.starts_with("VmHWM:")) rss.peak = std::stod(line.substr(6)) * 1024;
  }
  return rss;
}
// Starts a new peak from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Mark {
  std::string label;
  Rss rss;
};
std::vector<Mark> g_marks;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr double kPayload = 64.0 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024;

void print_memory() {
  const double before = g_marks.front().rss.now;
  std::vector<double> peaks, afters, one_way_peaks, reply_peaks;
  std::printf("shell RSS before the round trips: %.0f MiB\n", before / kMiB);
  for (std::size_t i = 1; i < g_marks.size(); ++i) {
    const auto& mark = g_marks[i];
    // A peak belongs to the call since the previous mark; marks after an idle wait have none.
    const bool after_call = mark.label.find("idle") == std::string::npos;
    if (mark.label.starts_with("one way")) {
      one_way_peaks.push_back(mark.rss.peak - before);
      continue;
    }
    if (mark.label.starts_with("reply only")) {
      reply_peaks.push_back(mark.rss.peak - before);
      continue;
    }
    if (after_call) {
      peaks.push_back(mark.rss.peak - before);
      afters.push_back(mark.rss.now - before);
    }
    if (after_call && mark.label != "after 1" && mark.label != "after 10") continue;
    std::printf("  %-16s RSS %+7.1f MiB", mark.label.c_str(), (mark.rss.now - before) / kMiB);
    if (after_call) std::printf(", peak during the call %+7.1f MiB", (mark.rss.peak - before) / kMiB);
    std::printf("\n");
  }
  std::printf("peak above before, median of %zu round trips: %.1f MiB = %.2fx the 64 MiB payload\n", peaks.size(),
              median(peaks) / kMiB, median(peaks) / kPayload);
  std::printf("peak above before, median of %zu one-way calls (argument only): %.1f MiB = %.2fx\n", one_way_peaks.size(),
              median(one_way_peaks) / kMiB, median(one_way_peaks) / kPayload);
  std::printf("peak above before, median of %zu calls with a small argument and a 64 MiB reply: %.1f MiB = %.2fx\n",
              reply_peaks.size(), median(reply_peaks) / kMiB, median(reply_peaks) / kPayload);
  std::printf("RSS right after a round trip, median of %zu: %+.1f MiB (a parked buffer counts until %lld ms idle)\n",
              afters.size(), median(afters) / kMiB, static_cast<long long>(vexa::platform::kParkedIdle.count()));
}

}  // namespace

int main() {
  using namespace vexa;
  // memcpy baselines: into a reused buffer and into fresh pages. Freed before the page starts,
  // so they stay out of the memory figures.
  std::vector<double> reuse_ms, fresh_ms;
  {
    std::string src(64u << 20, 'A');
    std::string reused(src.size(), '\0');
    std::memcpy(reused.data(), src.data(), src.size());
    for (int i = 0; i < 5; ++i) {
      auto t = Clock::now();
      std::memcpy(reused.data(), src.data(), src.size());
      reuse_ms.push_back(ms_since(t));
      t = Clock::now();
      std::string fresh(src);
      fresh_ms.push_back(ms_since(t));
    }
  }

  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(page_text(), "text/html"); });
  server.Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content("ok", "text/plain");
    std::printf("page timings (ms): %s\n", req.body.c_str());
    auto page = nlohmann::json::parse(req.body);
    std::printf("round trip: median %.0f ms of %zu; one way: median %.0f ms of %zu\n",
                median(page["roundTrip"].get<std::vector<double>>()), page["roundTrip"].size(),
                median(page["oneWay"].get<std::vector<double>>()), page["oneWay"].size());
    print_memory();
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
  static constexpr fw::AclEntry kEntries[] = {{"echo", kGrant}, {"mark", kGrant}, {"sink", kGrant}, {"source", kGrant}};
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
    if (name == "mark") {
      Args args(name, json, Args::Padding::present);
      g_marks.push_back({std::string(args.text("label").value_or("")), read_rss()});
      reset_peak();
      return std::string("null");
    }
    if (name == "source") {
      // Like a file read back: a small argument, the reply built in a large buffer.
      std::string reply = platform::take_buffer((64u << 20) + 2);
      reply.push_back('"');
      reply.append(64u << 20, 'A');
      reply.push_back('"');
      return reply;
    }
    auto t = Clock::now();
    Args args(name, json, Args::Padding::present);
    auto data = args.text("data");
    g_args_ms = ms_since(t);
    if (!data) return fail(data.error());
    if (name == "sink") return std::string("null");
    t = Clock::now();
    std::string reply = platform::take_buffer(data->size() + 2);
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
