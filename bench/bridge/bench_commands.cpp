// What a slow command costs the window, and what a small command costs, through the real bridge
// under Xvfb. The page counts its animation frames and the bench measures how long a key press
// sent to the window takes to reach the page's keydown handler (sent with xdotool, received as a
// report on the bench's server), first with no command running, then while a 5 s command runs.
// Then the cost per small command: calls in a row of a native command, a framework query and a
// framework window query. With --calls, only the per-call cost, from a page of the app's origin.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeys = 8;

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const invoke = window.__VEXA_BRIDGE__.invoke;
let frames = 0;
(function tick() { frames++; requestAnimationFrame(tick); })();
addEventListener('keydown', () => { fetch('/key', {method: 'POST', body: ''}); });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function framesDuring(promise) {
  const f0 = frames, t0 = performance.now();
  await promise;
  return (frames - f0) * 1000 / (performance.now() - t0);
}
async function perCall(cmd, n) {
  for (let i = 0; i < 50; i++) await invoke(cmd);
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await invoke(cmd);
  return (performance.now() - t0) / n;
}
(async () => {
  await sleep(1000);
  const out = {};
  // Keys are sent by the bench while /keys is open; frames are counted meanwhile.
  out.fpsIdle = await framesDuring(Promise.all([fetch('/keys?phase=idle'), sleep(5000)]));
  const slow = invoke('slow');
  const keysSent = fetch('/keys?phase=busy');
  out.fpsBusy = await framesDuring(slow);
  await keysSent;
  const rounds = [];
  for (let r = 0; r < 5; r++) {
    rounds.push({noop: await perCall('noop', 400), version: await perCall('plugin:app|version', 400),
                 title: await perCall('plugin:window|title', 400)});
  }
  out.rounds = rounds;
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>)HTML";

// With --calls, only the cost per call of a native no-op, for interleaved runs against another
// build: the page is served by the app's own scheme, so its calls are same-origin, as in the
// release build (a page of another origin sends the key header cross-origin, which costs WebKit
// more per call than the bridge does). The result goes to the bench's server.
constexpr const char* kCallsPage = R"HTML(<!doctype html><html><body><script>
const invoke = window.__VEXA_BRIDGE__.invoke;
(async () => {
  const rounds = [];
  for (let i = 0; i < 50; i++) await invoke('noop');
  for (let r = 0; r < 7; r++) {
    const t0 = performance.now();
    for (let i = 0; i < 400; i++) await invoke('noop');
    rounds.push((performance.now() - t0) / 400);
  }
  await fetch(RESULT_URL, {method: 'POST', mode: 'no-cors', body: JSON.stringify({calls: rounds})});
})();
</script></body></html>)HTML";

class CallsPageBody : public vexa::fw::AssetBody {
 public:
  explicit CallsPageBody(std::string text) : text_(std::move(text)) {}
  vexa::Result<std::size_t> read(std::span<char> out) override {
    const std::size_t n = std::min(out.size(), text_.size() - at_);
    std::memcpy(out.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

class CallsPage : public vexa::fw::AssetProvider {
 public:
  explicit CallsPage(std::string result_url) : page_(kCallsPage) {
    page_.replace(page_.find("RESULT_URL"), 10, "'" + result_url + "'");
  }
  std::optional<std::string> get(std::string_view) const override { return page_; }
  void for_each(const std::function<void(std::string_view)>& fn) const override { fn("index.html"); }
  std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
  vexa::fw::AssetStream open(std::string_view) const override {
    return {std::make_unique<CallsPageBody>(page_), page_.size(), "text/html"};
  }

 private:
  std::string page_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct KeyClock {
  std::mutex mutex;
  std::condition_variable cv;
  int received = 0;
  std::vector<Clock::time_point> arrivals;
};

std::string g_window;

// Sends kKeys key presses 300 ms apart without waiting for them, then waits for all of them to
// reach the page; the latency of each, in ms, by order of arrival.
std::vector<double> send_keys(KeyClock& keys) {
  int before = 0;
  {
    std::lock_guard lock(keys.mutex);
    before = keys.received;
    keys.arrivals.clear();
  }
  std::vector<Clock::time_point> sent;
  for (int i = 0; i < kKeys; ++i) {
    sent.push_back(Clock::now());
    std::system("xdotool key a 2>/dev/null");
    std::this_thread::sleep_for(300ms);
  }
  std::unique_lock lock(keys.mutex);
  if (!keys.cv.wait_for(lock, 30s, [&] { return keys.received >= before + kKeys; })) {
    std::fprintf(stderr, "only %d of %d key presses reached the page\n", keys.received - before, kKeys);
  }
  std::vector<double> latencies;
  for (std::size_t i = 0; i < keys.arrivals.size() && i < sent.size(); ++i) {
    latencies.push_back(std::chrono::duration<double, std::milli>(keys.arrivals[i] - sent[i]).count());
  }
  if (latencies.empty()) latencies.push_back(30000);
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  const bool calls_only = argc > 1 && std::string_view(argv[1]) == "--calls";
  using namespace vexa;
  KeyClock keys;
  std::vector<double> idle_keys, busy_keys;
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
  server.Post("/key", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(keys.mutex);
      ++keys.received;
      keys.arrivals.push_back(Clock::now());
    }
    keys.cv.notify_all();
    res.set_content("ok", "text/plain");
  });
  server.Get("/keys", [&](const httplib::Request& req, httplib::Response& res) {
    if (g_window.empty()) {
      FILE* f = ::popen("xdotool search --onlyvisible --name '^command bench$' | head -n1", "r");
      char buf[64] = {};
      if (f && std::fgets(buf, sizeof buf, f)) g_window = buf;
      if (f) ::pclose(f);
      while (!g_window.empty() && g_window.back() == '\n') g_window.pop_back();
      std::system(("xdotool windowfocus --sync " + g_window + " mousemove --window " + g_window +
                   " 100 100 click 1 2>/dev/null").c_str());
    }
    (req.get_param_value("phase") == "idle" ? idle_keys : busy_keys) = send_keys(keys);
    res.set_content("ok", "text/plain");
  });
  server.Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content("ok", "text/plain");
    auto page = nlohmann::json::parse(req.body);
    if (page.contains("calls")) {
      std::printf("per call, native no-op, median of %zu rounds of 400 in a row: %.4f ms\n", page["calls"].size(),
                  median(page["calls"].get<std::vector<double>>()));
      std::fflush(stdout);
      _exit(0);
    }
    std::vector<double> noop, version, title;
    for (const auto& r : page["rounds"]) {
      noop.push_back(r["noop"]);
      version.push_back(r["version"]);
      title.push_back(r["title"]);
    }
    const double fps_idle = page["fpsIdle"], fps_busy = page["fpsBusy"];
    std::printf("animation: %.1f frames/s with no command, %.1f frames/s while a 5 s command runs (%.2fx)\n",
                fps_idle, fps_busy, fps_busy / fps_idle);
    std::printf("key press to the page's handler (xdotool start included), median of %d: %.1f ms with no command, "
                "%.1f ms while a 5 s command runs (%.2fx)\n",
                kKeys, median(idle_keys), median(busy_keys), median(busy_keys) / median(idle_keys));
    std::printf("per call, median of %zu rounds of 400 in a row: native no-op %.3f ms, plugin:app|version %.3f ms, "
                "plugin:window|title %.3f ms\n",
                noop.size(), median(noop), median(version), median(title));
    std::fflush(stdout);
    _exit(0);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread([&] { server.listen_after_bind(); }).detach();
  static std::string dev_url = "http://127.0.0.1:" + std::to_string(port) + "/";

  static constexpr std::string_view kMain[] = {"main"};
  static constexpr fw::Grant kGrant[] = {{fw::OriginKind::local, kMain, {}}};
  static constexpr fw::AclEntry kEntries[] = {
      {"noop", kGrant}, {"plugin:app|version", kGrant}, {"plugin:window|title", kGrant}, {"slow", kGrant}};
  static const fw::AccessTable kAccess{kEntries};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "command bench", .width = 800, .height = 600, .visible = true}};

  fw::Context ctx;
  ctx.product_name = "command bench";
  ctx.version = "1.0.0";
  ctx.identifier = "app.vexastudio.commandbench";
  ctx.dev = !calls_only;
  ctx.dev_url = dev_url;
  static const CallsPage calls_page("http://127.0.0.1:" + std::to_string(port) + "/result");
  if (calls_only) ctx.assets = &calls_page;
  ctx.windows = kWindows;
  ctx.access = &kAccess;

  fw::Builder builder;
  builder.invoke_handler([](std::string_view name, std::string_view, fw::AppHandle&)
                             -> std::optional<Result<std::string>> {
    // A stand-in for a command waiting on the network.
    if (name == "slow") std::this_thread::sleep_for(5s);
    return std::string("null");
  });
  auto app = builder.build(ctx);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    std::fprintf(stderr, "bench timed out\n");
    _exit(1);
  }).detach();
  app->run([](fw::AppHandle&, fw::RunEvent) {});
}
