// The page's media against floors measured in the same run, under a virtual display in a private
// network namespace:
//   tests/support/with-env --netns --x11 -- build/bench/media/bench_media first [rounds] [variants]
//     navigation start to the page's first script and first paint: the shell against a bare
//     GTK + WebKit window loading the same page from a bare custom scheme, and that bare window
//     with the GStreamer-ready line the shell used to run at document start; "shell-ext" is the
//     shell without its web-process extension; "bare+media" the bare window with the shell's media
//     start script, "bare+world" with a script in a named script world.
//   tests/support/with-env --netns --x11 -- build/bench/media/bench_media start [rounds] [variants]
//     the same page's first script, first paint, first bridge call answered (in the bare window: a
//     POST its scheme answers at once) and the longest stall of its thread in its first 1.2 s (a
//     chain of 1 ms timers), in two states of GStreamer's registry: each program keeping a
//     registry of its own warm ("own"), and one registry shared with another GStreamer program
//     that runs before every start ("shared", gst-inspect-1.0). Besides the shell and the bare
//     window: the bare window making GStreamer ready where the shell could, on the page's thread
//     after its first paint ("bare+paint"), at the start of a web-process extension on the web
//     process's main thread ("bare+main") or on a thread of its own ("bare+thread"); the shell
//     without its extension ("shell-ext"); and, when VEXA_BENCH_OTHER_SHELL names one, another
//     build of the shell ("other").
//   tests/support/with-env --netns --x11 -- build/bench/media/bench_media play [rounds]
//     a video element playing the same clip from the table ("vexa") and from a loopback HTTP
//     server with ranges ("http"): time to canplay, seek latency, and the memory (PSS) of the UI
//     and web processes while it plays, the UI's against the same page before playing.
#include <httplib.h>
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/shell/process.hpp"
#include "framework/page_media.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vexa::test::Spawned;

constexpr int kPort = 5191;

// Runs that gave no figure (NaN) left out.
double median(std::vector<double> v) {
  std::erase_if(v, [](double x) { return std::isnan(x); });
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Proportional set size of a process, in MiB.
double pss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  return 0;
}

// A child of `parent` whose command name starts with `name`.
pid_t child_named(pid_t parent, const std::string& name) {
  DIR* dir = opendir("/proc");
  pid_t found = -1;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == parent && comm.starts_with(name)) found = pid;
  }
  closedir(dir);
  return found;
}

// What the page posts, one run at a time.
class Server {
 public:
  explicit Server(std::string clip) : clip_(std::move(clip)) {
    server_.Post("/first", [this](const httplib::Request& req, httplib::Response&) { put("first", req.body); });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response&) { put("report", req.body); });
    server_.Get("/step", [this](const httplib::Request&, httplib::Response& res) {
      std::string step;
      {
        std::lock_guard lock(mutex_);
        step = std::exchange(step_, "");
        if (!step.empty() && shell_ > 0) ui_before_ = pss_mib(shell_);
      }
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(step, "text/plain");
    });
    // While the clip plays: the processes' memory.
    server_.Post("/playing", [this](const httplib::Request&, httplib::Response&) {
      std::lock_guard lock(mutex_);
      if (shell_ <= 0) return;
      ui_playing_ = pss_mib(shell_);
      web_playing_ = pss_mib(child_named(shell_, "WebKitWebProces"));
    });
    server_.Get("/big.mp4", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(clip_, "video/mp4");
    });
    if (!server_.bind_to_port("127.0.0.1", kPort)) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }

  void start_run(pid_t shell, std::string step) {
    std::lock_guard lock(mutex_);
    got_.clear();
    shell_ = shell;
    step_ = std::move(step);
    ui_before_ = ui_playing_ = web_playing_ = 0;
  }
  std::optional<json> wait(const std::string& what, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return got_.contains(what); })) return std::nullopt;
    return json::parse(got_[what], nullptr, false);
  }
  void end_run() {
    std::lock_guard lock(mutex_);
    shell_ = -1;
  }
  double ui_before() { std::lock_guard lock(mutex_); return ui_before_; }
  double ui_playing() { std::lock_guard lock(mutex_); return ui_playing_; }
  double web_playing() { std::lock_guard lock(mutex_); return web_playing_; }

 private:
  void put(const std::string& what, const std::string& body) {
    {
      std::lock_guard lock(mutex_);
      got_[what] = body;
    }
    cv_.notify_all();
  }
  std::string clip_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::string> got_;
  std::string step_;
  pid_t shell_ = -1;
  double ui_before_ = 0, ui_playing_ = 0, web_playing_ = 0;
};

// A fresh home each run, with one cache folder for all (GStreamer's registry lives there: a
// rebuilt registry would cost every run seconds).
std::map<std::string, std::string> fresh_env() {
  static const std::string cache = vexa::test::make_temp_dir();
  const std::string home = vexa::test::make_temp_dir();
  return {{"HOME", home},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CACHE_HOME", cache},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"VEXA_ENGINE_DIR", home + "/no-engine-here"}};
}

int first_script(Server& server, int rounds, const std::string& only) {
  struct Variant {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> script, paint, response;
  };
  // The shell without its web-process extension: a copy of it with nothing beside it.
  const std::string lone = vexa::test::make_temp_dir() + "/vexa-studio-bench-media";
  if (std::system(("cp " + std::string(VEXA_BENCH_SHELL) + " " + lone).c_str()) != 0) return 1;
  // The shell's media start script alone, and a script of a named world alone, in the bare window.
  const std::string scripts = vexa::test::make_temp_dir();
  std::ofstream(scripts + "/media.js") << vexa::fw::detail::media_start_script();
  std::ofstream(scripts + "/world.js") << "(function(){addEventListener('keydown',()=>{},true);})();";
  std::vector<Variant> variants = {
      {"bare", {VEXA_BENCH_BARE, VEXA_BENCH_FRONT}, {}, {}, {}},
      {"bare+media", {VEXA_BENCH_BARE, VEXA_BENCH_FRONT, "--script", scripts + "/media.js"}, {}, {}, {}},
      {"bare+world", {VEXA_BENCH_BARE, VEXA_BENCH_FRONT, "--world-script", scripts + "/world.js"}, {}, {}, {}},
      {"shell", {VEXA_BENCH_SHELL}, {}, {}, {}},
      {"shell-ext", {lone}, {}, {}, {}},
      {"bare+line", {VEXA_BENCH_BARE, VEXA_BENCH_FRONT, "--ready-line"}, {}, {}, {}},
  };
  // A comma-separated list of the variants to run, the first being the floor.
  if (!only.empty()) {
    std::erase_if(variants, [&](const Variant& v) { return ("," + only + ",").find("," + std::string(v.name) + ",") == std::string::npos; });
    if (variants.empty()) return 2;
  }
  // A first start warms the caches (GStreamer's registry, fonts) for all.
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t k = 0; k < variants.size(); ++k) {
      auto& v = variants[(k + static_cast<std::size_t>(std::max(round, 0))) % variants.size()];
      auto env = fresh_env();
      Spawned p = vexa::test::spawn(v.argv, env, env["HOME"] + "/log");
      server.start_run(p.pid, "");
      auto r = server.wait("first", 60s);
      vexa::test::kill_and_reap(p);
      server.end_run();
      if (!r || !r->is_object()) {
        std::fprintf(stderr, "%s: no report\n", v.name);
        continue;
      }
      if (round < 0) continue;
      v.script.push_back((*r)["script"].get<double>());
      v.paint.push_back((*r)["paint"].get<double>());
      v.response.push_back((*r)["response"].get<double>());
      if (round == 0 && k == 0) std::printf("first paint measured by: %s\n", (*r)["how"].get<std::string>().c_str());
    }
  }
  // Runs of one round follow each other, so the difference to the floor is taken per round too.
  auto per_round = [](const std::vector<double>& a, const std::vector<double>& floor) {
    std::vector<double> d;
    for (std::size_t i = 0; i < std::min(a.size(), floor.size()); ++i) d.push_back(a[i] - floor[i]);
    return median(d);
  };
  const auto& floor = variants[0];
  std::printf("%-10s %12s %12s %12s %13s %13s %16s\n", "", "response", "first script", "first paint", "script ratio",
              "paint ratio", "per-round +script/+paint");
  for (const auto& v : variants) {
    const double s = median(v.script), p = median(v.paint);
    std::printf("%-10s %9.1f ms %9.1f ms %9.1f ms %12.2fx %12.2fx %9.1f / %.1f ms  (%zu runs)\n", v.name,
                median(v.response), s, p, s / median(floor.script), p / median(floor.paint),
                per_round(v.script, floor.script), per_round(v.paint, floor.paint), v.script.size());
  }
  return 0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int start(Server& server, int rounds, const std::string& only) {
  enum Metric { kScript, kPaint, kCall, kStall, kMetrics };
  static constexpr const char* kMetricNames[kMetrics] = {"first script", "first paint", "first call", "longest stall"};
  enum Case { kOwn, kShared, kCases };
  static constexpr const char* kCaseNames[kCases] = {
      "each program with a warm registry of its own",
      "one registry, shared with another GStreamer program run before each start"};
  struct Variant {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::string own_cache = vexa::test::make_temp_dir();
    std::array<std::array<std::vector<double>, kMetrics>, kCases> runs{};
  };
  const std::string scripts = vexa::test::make_temp_dir();
  std::ofstream(scripts + "/paint.js")
      << "requestAnimationFrame(()=>setTimeout(()=>{try{new VideoFrame(new Uint8Array(4),{format:'RGBA',"
         "codedWidth:1,codedHeight:1,timestamp:0}).close();}catch(e){}},0));";
  std::vector<Variant> variants;
  variants.push_back({"bare", {VEXA_BENCH_BARE, VEXA_BENCH_FRONT}, {}});
  variants.push_back({"shell", {VEXA_BENCH_SHELL}, {}});
  // The shell without its web-process extension: a copy of it with nothing beside it.
  const std::string lone = vexa::test::make_temp_dir() + "/vexa-studio-bench-media";
  if (std::system(("cp " + std::string(VEXA_BENCH_SHELL) + " " + lone).c_str()) != 0) return 1;
  variants.push_back({"shell-ext", {lone}, {}});
  variants.push_back({"bare+paint", {VEXA_BENCH_BARE, VEXA_BENCH_FRONT, "--script", scripts + "/paint.js"}, {}});
  for (const char* where : {"main", "thread"}) {
    variants.push_back({std::string("bare+") + where,
                        {VEXA_BENCH_BARE, VEXA_BENCH_FRONT, "--extensions", VEXA_BENCH_GST_START_DIR},
                        {{"VEXA_BENCH_GST_START", where}}});
  }
  if (const char* other = std::getenv("VEXA_BENCH_OTHER_SHELL")) variants.push_back({"other", {other}, {}});
  if (!only.empty()) {
    std::erase_if(variants,
                  [&](const Variant& v) { return ("," + only + ",").find("," + v.name + ",") == std::string::npos; });
    if (variants.empty()) return 2;
  }
  std::string inspect = vexa::test::capture("command -v gst-inspect-1.0");
  while (!inspect.empty() && std::isspace(static_cast<unsigned char>(inspect.back()))) inspect.pop_back();
  if (inspect.empty()) {
    std::fprintf(stderr, "gst-inspect-1.0 not found\n");
    return 1;
  }
  const std::string shared_cache = vexa::test::make_temp_dir();
  std::printf("load average before: %s\n", load_average().c_str());
  // Round -1 warms every registry and the other caches; then each round runs every variant in
  // both cases, each round starting with the next variant.
  for (int round = -1; round < rounds; ++round) {
    for (int c = 0; c < kCases; ++c) {
      for (std::size_t k = 0; k < variants.size(); ++k) {
        auto& v = variants[(k + static_cast<std::size_t>(std::max(round, 0))) % variants.size()];
        auto env = fresh_env();
        env["XDG_CACHE_HOME"] = c == kOwn ? v.own_cache : shared_cache;
        if (c == kShared) {
          Spawned other = vexa::test::spawn({inspect, "coreelements"}, env, env["HOME"] + "/inspect.log");
          if (vexa::test::wait_for(other, 120s) != 0) std::fprintf(stderr, "gst-inspect-1.0 failed\n");
        }
        env.insert(v.env.begin(), v.env.end());
        Spawned p = vexa::test::spawn(v.argv, env, env["HOME"] + "/log");
        server.start_run(p.pid, "");
        auto r = server.wait("first", 60s);
        vexa::test::kill_and_reap(p);
        server.end_run();
        const bool reported = r && r->is_object() && (*r)["call"].is_number() && (*r)["call"].get<double>() >= 0;
        if (!reported) std::fprintf(stderr, "%s: no report %s\n", v.name.c_str(), r ? r->dump().c_str() : "");
        if (round < 0) continue;
        auto& runs = v.runs[c];
        if (!reported) {
          // Kept as a gap, so the other runs stay paired with the floor's of their round.
          for (auto& m : runs) m.push_back(std::nan(""));
          continue;
        }
        runs[kScript].push_back((*r)["script"].get<double>());
        runs[kPaint].push_back((*r)["paint"].get<double>());
        runs[kCall].push_back((*r)["call"].get<double>());
        runs[kStall].push_back((*r)["stall"].get<double>());
      }
    }
  }
  std::printf("load average after: %s\n", load_average().c_str());
  // Each run against the floor's run of the same round, which shared its moment's load.
  const auto per_round = [](const std::vector<double>& a, const std::vector<double>& floor) {
    std::vector<double> d;
    for (std::size_t i = 0; i < std::min(a.size(), floor.size()); ++i) d.push_back(a[i] - floor[i]);
    return median(d);
  };
  for (int c = 0; c < kCases; ++c) {
    std::printf("\n%s: ms after navigation start, median of %d rounds (per-round difference to %s)\n", kCaseNames[c],
                rounds, variants[0].name.c_str());
    std::printf("%-12s", "");
    for (const char* m : kMetricNames) std::printf(" %20s", m);
    std::printf("\n");
    for (const auto& v : variants) {
      std::printf("%-12s", v.name.c_str());
      for (int m = 0; m < kMetrics; ++m) {
        std::printf(" %8.1f (%+7.1f)  ", median(v.runs[c][m]), per_round(v.runs[c][m], variants[0].runs[c][m]));
      }
      std::printf(" %zu runs\n", static_cast<std::size_t>(std::count_if(
                                        v.runs[c][kScript].begin(), v.runs[c][kScript].end(),
                                        [](double x) { return !std::isnan(x); })));
    }
  }
  return 0;
}

int play(Server& server, int rounds, double clip_mib) {
  struct Variant {
    const char* step;
    std::vector<double> canplay, seek, ui_growth, web;
  };
  std::vector<Variant> variants = {{"http", {}, {}, {}, {}}, {"vexa", {}, {}, {}, {}}};
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t k = 0; k < variants.size(); ++k) {
      auto& v = variants[(k + static_cast<std::size_t>(std::max(round, 0))) % variants.size()];
      auto env = fresh_env();
      Spawned p = vexa::test::spawn({VEXA_BENCH_SHELL}, env, env["HOME"] + "/log");
      server.start_run(p.pid, v.step);
      auto r = server.wait("report", 120s);
      vexa::test::kill_and_reap(p);
      server.end_run();
      if (!r || !r->is_object() || !r->contains("seeks")) {
        std::fprintf(stderr, "%s: no report %s\n", v.step, r ? r->dump().c_str() : "");
        continue;
      }
      if (round < 0) continue;  // warms the caches
      v.canplay.push_back((*r)["canplay"].get<double>());
      for (const auto& s : (*r)["seeks"]) v.seek.push_back(s.get<double>());
      v.ui_growth.push_back(server.ui_playing() - server.ui_before());
      v.web.push_back(server.web_playing());
    }
  }
  std::printf("clip: %.1f MiB\n", clip_mib);
  std::printf("%-5s %12s %14s %12s %18s %14s\n", "", "canplay", "seek (median)", "seek (max)", "UI growth playing",
              "web playing");
  for (const auto& v : variants) {
    std::printf("%-5s %9.1f ms %11.1f ms %9.1f ms %14.1f MiB %10.1f MiB   (%zu runs)\n", v.step, median(v.canplay),
                median(v.seek), v.seek.empty() ? 0 : *std::max_element(v.seek.begin(), v.seek.end()),
                median(v.ui_growth), median(v.web), v.canplay.size());
  }
  const auto& h = variants[0];
  const auto& x = variants[1];
  std::printf("vexa / http: canplay %.2fx, seek %.2fx, web process %.2fx; UI growth / clip size %.2fx\n",
              median(x.canplay) / median(h.canplay), median(x.seek) / median(h.seek), median(x.web) / median(h.web),
              median(x.ui_growth) / clip_mib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "first";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::ifstream in(VEXA_BENCH_CLIP, std::ios::binary);
  std::string clip((std::istreambuf_iterator<char>(in)), {});
  Server server(clip);
  if (mode == "first") return first_script(server, rounds, argc > 3 ? argv[3] : "");
  if (mode == "start") return start(server, rounds, argc > 3 ? argv[3] : "");
  if (mode == "play") return play(server, rounds, static_cast<double>(clip.size()) / (1 << 20));
  std::fprintf(stderr, "usage: bench_media first|start|play [rounds] [variants]\n");
  return 2;
}
