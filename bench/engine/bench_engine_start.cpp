// Time from starting a program to its window being mapped on the display, for the shell by how
// the engine is found, against a bare GTK + WebKit window loading a trivial page (the floor:
// what the toolkit and the web view cost by themselves):
//   bare    bench_bare_window, shown at once
//   shared  the shell, a healthy engine of another instance on 8000
//   failed  the shell, no engine folder: the start attempt fails at once
//   launch  the shell, starting the stand-in engine
// The window is seen through the X server's map notification, so no polling delay is measured.
// Run in a private network namespace under a virtual display:
//   tests/support/with-env --netns --x11 -- build/bench/engine/bench_engine_start [rounds]
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"

// Last: Xlib defines macros (Success, None, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTitle = "Vexa Studio";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// A window can be gone by the time its name is asked for; that is no reason to stop.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Hears every top-level window being mapped, from before the program under test starts.
class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) die("cannot open the display");
    XSetErrorHandler(ignore_x_error);
    net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~MapWatch() { XCloseDisplay(display_); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Forgets notifications of earlier runs.
  void drain() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
    }
  }

  // Waits for a top-level window titled kTitle to be mapped; false when the deadline passes.
  bool wait_mapped(Clock::time_point deadline) {
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == MapNotify && titled(e.xmap.window)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

 private:
  bool titled(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(display_, w, net_wm_name_, 0, 256, False, utf8_, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      match = std::string_view(reinterpret_cast<char*>(data), count) == kTitle;
      XFree(data);
      return match;
    }
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
      match = name == kTitle;
      XFree(name);
    }
    return match;
  }

  Display* display_;
  Atom net_wm_name_;
  Atom utf8_;
};

bool port_free(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(0, 100'000);
  return !c.Get("/");
}

struct Env {
  fs::path work;
  MapWatch& watch;
};

// Milliseconds from the program's start to its mapped window; the program is closed afterwards.
double time_to_window(Env& env, const char* program, const fs::path& engine_dir) {
  env.watch.drain();
  auto start = Clock::now();
  auto child = vexa::platform::start_process({
      .program = program,
      .cwd = env.work.native(),
      .env_set = {{"VEXA_ENGINE_DIR", engine_dir.string()},
                  {"HOME", (env.work / "home").string()},
                  {"XDG_DATA_HOME", (env.work / "home/data").string()}},
  });
  if (!child) die("cannot start the program under test");
  if (!env.watch.wait_mapped(start + 60s)) die("no window within 60 s");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::kill(child->pid, SIGTERM);
  ::waitpid(child->pid, nullptr, 0);
  for (int i = 0; i < 100 && !port_free(8000); ++i) std::this_thread::sleep_for(20ms);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 3) rounds = 3;
  std::random_device rd;
  fs::path work = fs::temp_directory_path() / ("vexa-engine-bench-" + std::to_string(rd()));
  fs::create_directories(work / "home");
  fs::path engine = work / "engine";
  fs::create_directories(engine / "app");
  fs::create_directories(engine / ".venv/bin");
  fs::path app = fs::path(VEXA_BENCH_SOURCE_DIR) / "services/production-engine/app";
  fs::copy_file(app / "main.py", engine / "app/main.py");
  fs::copy_file(app / "__init__.py", engine / "app/__init__.py");
  fs::create_symlink("/usr/bin/python3", engine / ".venv/bin/python");
  fs::path nowhere = work / "no-engine";

  MapWatch watch;
  Env env{work, watch};

  httplib::Server server;
  server.Get("/api/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  fs::copy_file("/bin/sleep", work / "vexa-studio");
  auto shared_round = [&] {
    if (!server.bind_to_port("127.0.0.1", 8000)) die("cannot listen on 8000");
    std::thread serve([&] { server.listen_after_bind(); });
    auto other = vexa::platform::start_process({.program = (work / "vexa-studio").string(), .args = {"600"}});
    double ms = time_to_window(env, VEXA_BENCH_SHELL, engine);
    if (other) vexa::platform::terminate_and_wait(*other);
    server.stop();
    serve.join();
    return ms;
  };

  enum { bare, shared, failed, launched, kinds };
  std::array<std::vector<double>, kinds> runs;
  auto run = [&](int kind) {
    switch (kind) {
      case bare: return time_to_window(env, VEXA_BENCH_BARE, nowhere);
      case shared: return shared_round();
      case failed: return time_to_window(env, VEXA_BENCH_SHELL, nowhere);
      default: return time_to_window(env, VEXA_BENCH_SHELL, engine);
    }
  };
  // One warm-up of each; then the kinds alternate, each round starting with the next kind, so
  // that neither warm caches nor the load of other programs on the machine favour one of them.
  for (int kind = 0; kind < kinds; ++kind) run(kind);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kinds; ++i) {
      int kind = (round + i) % kinds;
      runs[kind].push_back(run(kind));
    }
  }
  fs::remove_all(work);

  // Each shell run also against the bare run of its own round, which shares its moment's load.
  auto paired = [&](int kind) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i) r.push_back(runs[kind][i] / runs[bare][i]);
    return median(r);
  };
  double base = median(runs[bare]);
  std::printf("start to mapped window, median of %d interleaved rounds; ratio to the bare window "
              "(and the median of per-round ratios)\n",
              rounds);
  std::printf("  bare GTK + WebKit window, trivial page   %8.1f ms  1.00x\n", base);
  const char* names[] = {"", "shell, shared healthy engine           ", "shell, engine start fails at once      ",
                         "shell, launched stand-in engine        "};
  for (int kind = shared; kind < kinds; ++kind) {
    double m = median(runs[kind]);
    std::printf("  %s  %8.1f ms  %.2fx  (%.2fx)\n", names[kind], m, m / base, paired(kind));
  }
}
