// Time from starting the shell to its window being shown, by how the engine is found:
//   failed  no engine folder: the start attempt fails at once (the floor of this path)
//   shared  a healthy engine of another instance on 8000
//   launch  the stand-in engine started by the shell
// Run in a private network namespace under a virtual display:
//   tests/support/with-env --netns --x11 -- build/bench/engine/bench_engine_start [rounds]
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "../../tests/support/window_probe.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using vexa::test::shell_window_visible;

bool port_free(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(0, 100'000);
  return !c.Get("/");
}

// Milliseconds from the shell's start to its visible window; the shell is closed afterwards.
double time_to_window(const fs::path& work, const fs::path& engine_dir) {
  auto start = Clock::now();
  auto shell = vexa::platform::start_process({
      .program = VEXA_BENCH_SHELL,
      .cwd = work.native(),
      .env_set = {{"VEXA_ENGINE_DIR", engine_dir.string()},
                  {"HOME", (work / "home").string()},
                  {"XDG_DATA_HOME", (work / "home/data").string()}},
  });
  if (!shell) {
    std::fprintf(stderr, "cannot start the shell: %s\n", shell.error().c_str());
    std::exit(1);
  }
  while (!shell_window_visible()) {
    if (Clock::now() - start > 60s) {
      std::fprintf(stderr, "no window within 60 s\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(5ms);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::kill(shell->pid, SIGTERM);
  ::waitpid(shell->pid, nullptr, 0);
  for (int i = 0; i < 100 && !port_free(8000); ++i) std::this_thread::sleep_for(20ms);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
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

  // The rounds alternate so that warm caches favour no scenario; one warm-up run comes first.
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
    if (!server.bind_to_port("127.0.0.1", 8000)) std::exit(1);
    std::thread serve([&] { server.listen_after_bind(); });
    auto other = vexa::platform::start_process({.program = (work / "vexa-studio").string(), .args = {"600"}});
    double ms = time_to_window(work, engine);
    if (other) vexa::platform::terminate_and_wait(*other);
    server.stop();
    serve.join();
    return ms;
  };

  std::vector<double> failed, shared, launched;
  time_to_window(work, nowhere);
  for (int i = 0; i < rounds; ++i) {
    failed.push_back(time_to_window(work, nowhere));
    shared.push_back(shared_round());
    launched.push_back(time_to_window(work, engine));
  }
  fs::remove_all(work);

  double base = median(failed);
  std::printf("start to visible window, median of %d rounds\n", rounds);
  std::printf("  failed (no engine folder)  %8.1f ms  1.00x\n", base);
  std::printf("  shared healthy engine      %8.1f ms  %.2fx\n", median(shared), median(shared) / base);
  std::printf("  launched stand-in engine   %8.1f ms  %.2fx\n", median(launched), median(launched) / base);
}
