// Desktop file drops, the shell against a bare GTK + WebKit window:
//   shell  bench_drop_shell: the framework's window, its page a drop zone; the shell takes the
//          drag over and hands the page disk-backed File objects at its drop handler
//   bare   bench_drop_bare: WebKit's own handling of a drop onto a native <input type=file>
// Another process (bench_drop_peer) drags one file in at a time, as a file manager does: a small
// file (the run's first drop), another small file, then a 2 GiB sparse file. Measured per drop:
// the time from GTK's drag-drop in the program's UI process to the page holding the files (its
// drop handler / the input's change event), both stamped with the wall clock; and the resident
// memory of the UI, web and network processes before and after (the page reads the large file's
// bytes at 2e9). The pointer is moved by xdotool. Run in a private network
// namespace under a virtual display:
//   tests/support/with-env --netns --x11 -- build/bench/drop/bench_drop [rounds]
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/shell/process.hpp"
#include "../../tests/support/reports.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vexa::test::capture;
using vexa::test::kill_and_reap;
using vexa::test::make_temp_dir;
using vexa::test::spawn;
using vexa::test::Spawned;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

constexpr const char* kBarePage = R"HTML(<!doctype html><html><body style="margin:0"><script>
const report = (name, data) => fetch('/report-' + name, {method: 'POST', body: JSON.stringify(data)});
</script><input id="input" type="file" multiple style="position:fixed;left:0;top:0;width:100vw;height:100vh">
<script>
let told = false;
addEventListener('dragenter', () => { told = false; });
addEventListener('dragover', () => { if (!told) { told = true; report('over', {}); } });
input.addEventListener('change', async () => {
  const at = performance.timeOrigin + performance.now();
  const f = input.files[0];
  const tail = f.size > 2e9 ? new Uint8Array(await f.slice(2e9, 2e9 + 8).arrayBuffer()) : [];
  report('drop', {at, name: f.name, size: f.size, tail: Array.from(tail)});
});
report('ready', {});
</script></body></html>)HTML";

class Server {
 public:
  Server() {
    server_.Get("/bare.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBarePage, "text/html");
    });
    server_.Post(R"(/report-(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      reports.put(req.matches[1], req.body);
      res.set_content("ok", "text/plain");
    });
    if (!server_.bind_to_port("127.0.0.1", 5174)) die("cannot listen on port 5174");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  vexa::test::Reports reports;

 private:
  httplib::Server server_;
  std::thread thread_;
};

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool wait_line(const std::string& path, const std::function<bool(const std::string&)>& want, std::size_t from = 0,
               std::chrono::seconds bound = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto lines = lines_of(path);
    for (std::size_t i = from; i < lines.size(); ++i)
      if (want(lines[i])) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

// Resident memory (KiB) of the program and the processes below it, by kind.
struct Memory {
  long ui = 0, web = 0, network = 0;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long rss_kib(pid_t pid) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

Memory memory_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
      children[ppid].push_back(std::stoi(name));
  }
  Memory m;
  m.ui = rss_kib(root);
  std::vector<pid_t> todo = children[root];
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    const std::string comm = read_text("/proc/" + std::to_string(p) + "/comm");
    if (comm.starts_with("WebKitWebProces")) m.web += rss_kib(p);
    if (comm.starts_with("WebKitNetworkPr")) m.network += rss_kib(p);
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return m;
}

struct Point {
  int x, y;
};
std::string xy(Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

Point window_origin() {
  const std::string out = capture(
      "xdotool search --sync --onlyvisible --name '^drop bench$' getwindowgeometry --shell | grep -E '^(X|Y)='");
  Point p{-1, -1};
  std::sscanf(out.c_str(), "X=%d\nY=%d", &p.x, &p.y);
  return p;
}

// One drop of `file` on the middle of the window; milliseconds from GTK's drop to the page.
double drop(Server& server, const std::string& app_log, const fs::path& file) {
  const std::string dir = make_temp_dir();
  const std::string peer_log = dir + "/peer.log";
  Spawned peer = spawn({VEXA_BENCH_PEER, "source", "file://" + file.string()}, {}, peer_log);
  if (!wait_line(peer_log, [](const std::string& l) { return l == "ready"; })) die("drag peer not ready");
  server.reports.forget("over");
  server.reports.forget("drop");
  const Point origin = window_origin();
  const Point to{origin.x + 400, origin.y + 300};
  run("xdotool mousemove 100 100 mousedown 1 mousemove 112 112 mousemove 124 124");
  run("xdotool mousemove " + xy({to.x - 4, to.y - 4}) + " mousemove " + xy(to));
  // Released once the page has taken the hover and the source has heard so; a position is only
  // sent once the last one was answered, so the pointer goes on moving a pixel until then.
  auto taken = [&] {
    return server.reports.wait("over", 200ms) &&
           wait_line(peer_log, [](const std::string& l) { return l.starts_with("action ") && l != "action 0"; }, 0, 1s);
  };
  for (int i = 0; !taken(); ++i) {
    if (i == 100) die("the drop target never took the drag");
    run("xdotool mousemove " + xy({to.x + (i % 2), to.y}));
  }
  const std::size_t before = lines_of(app_log).size();
  run("xdotool mouseup 1");
  auto dropped = server.reports.wait("drop", 120s);
  if (!dropped) die("the page never got the drop of " + file.string() + "; its program's log:\n" + read_text(app_log));
  if ((*dropped)["size"] != fs::file_size(file)) die("wrong size: " + dropped->dump());
  if (fs::file_size(file) > 2'000'000'000 && (*dropped)["tail"] != json::array({'M', 'A', 'R', 'K', 'E', 'R', '!', '!'}))
    die("wrong bytes at 2e9: " + dropped->dump());
  long long gtk_us = -1;
  const auto lines = lines_of(app_log);
  for (std::size_t i = before; i < lines.size(); ++i)
    if (lines[i].starts_with("gtk-drop ")) gtk_us = std::atoll(lines[i].c_str() + 9);
  if (gtk_us < 0) die("no drag-drop in the program's log");
  wait_line(peer_log, [](const std::string& l) { return l.starts_with("end "); });
  kill_and_reap(peer);
  return (*dropped)["at"].get<double>() - static_cast<double>(gtk_us) / 1000.0;
}

// The drops of one run of a program, in order: the first (a small file), another small file, the
// 2 GiB file; memory before the first and after each.
constexpr std::array<const char*, 3> kDrops = {"first, small", "small", "2 GiB"};

struct Round {
  std::array<double, 3> ms{};
  std::array<Memory, 4> memory{};
};

Round one_round(Server& server, bool shell, const std::array<fs::path, 3>& files) {
  const std::string home = make_temp_dir();
  const std::string log = home + "/app.log";
  server.reports.forget("ready");
  Spawned app = spawn({shell ? VEXA_BENCH_SHELL : VEXA_BENCH_BARE},
                      {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CACHE_HOME", home + "/cache"}}, log);
  if (!server.reports.wait("ready", 60s)) die("the program's page never loaded; log: " + log);
  Round r;
  r.memory[0] = memory_of(app.pid);
  for (std::size_t i = 0; i < files.size(); ++i) {
    r.ms[i] = drop(server, log, files[i]);
    r.memory[i + 1] = memory_of(app.pid);
  }
  kill_and_reap(app);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Median time of each drop, and median growth of each process over each drop (MiB).
void print(const char* name, const std::vector<Round>& rounds) {
  std::printf("%s\n", name);
  for (std::size_t d = 0; d < kDrops.size(); ++d) {
    std::vector<double> ms, ui, web, network;
    for (const auto& r : rounds) {
      ms.push_back(r.ms[d]);
      ui.push_back(mib(r.memory[d + 1].ui - r.memory[d].ui));
      web.push_back(mib(r.memory[d + 1].web - r.memory[d].web));
      network.push_back(mib(r.memory[d + 1].network - r.memory[d].network));
    }
    std::printf("  %-12s GTK drop to page %6.1f ms; RSS growth UI %+5.1f, web %+5.1f, network %+5.1f MiB (all:",
                kDrops[d], median(ms), median(ui), median(web), median(network));
    for (double v : ms) std::printf(" %.0f", v);
    std::printf(" ms)\n");
  }
  std::vector<double> ui, web, network;
  for (const auto& r : rounds) {
    ui.push_back(mib(r.memory[0].ui));
    web.push_back(mib(r.memory[0].web));
    network.push_back(mib(r.memory[0].network));
  }
  std::printf("  RSS before the first drop: UI %.1f, web %.1f, network %.1f MiB\n", median(ui), median(web),
              median(network));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = make_temp_dir();
  // Two small files: a file input reports no change when given the file it holds.
  const fs::path first = dir / "first.wav", small = dir / "clip.wav";
  std::ofstream(first, std::ios::binary) << std::string(64 * 1024, 'a');
  std::ofstream(small, std::ios::binary) << std::string(64 * 1024, 'b');
  const fs::path big = dir / "take.mov";
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(2'000'000'000);
    out << "MARKER!!";
  }
  fs::resize_file(big, 2ull << 30);

  Server server;
  std::vector<Round> shell, bare;
  for (int i = 0; i < rounds; ++i) {
    shell.push_back(one_round(server, true, {first, small, big}));
    bare.push_back(one_round(server, false, {first, small, big}));
  }
  print("shell", shell);
  print("bare", bare);
  std::printf("shell / bare, median of per-round ratios:");
  for (std::size_t d = 0; d < kDrops.size(); ++d) {
    std::vector<double> ratio;
    for (int i = 0; i < rounds; ++i) ratio.push_back(shell[i].ms[d] / bare[i].ms[d]);
    std::printf(" %s %.2fx%s", kDrops[d], median(ratio), d + 1 < kDrops.size() ? "," : "\n");
  }
}
