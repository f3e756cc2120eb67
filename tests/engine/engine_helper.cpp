// A stand-in for the programs the engine tests meet on a port, and for a shell that launched an
// engine and then dies.
//   engine_helper serve PORT [with-child]   a healthy engine's HTTP server until killed; with
//                                           HELPER_ORIGIN_LOG set, the Origin of every health
//                                           request that has one is appended there
//   engine_helper launch PORT PID_FILE      launches the engine, then waits forever
//   engine_helper other-instance            exit 1 when another instance runs
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lib/engine_launch.hpp"
#include "lib/engine_probes.hpp"

namespace {

int serve(int port, bool with_child) {
  if (with_child && ::fork() == 0) {
    ::setpgid(0, 0);  // outside our group: only the tree walk can find it
    for (;;) ::pause();
  }
  httplib::Server server;
  const char* origin_log = std::getenv("HELPER_ORIGIN_LOG");
  server.Get("/api/v1/health", [&](const httplib::Request& req, httplib::Response& res) {
    if (origin_log && req.has_header("Origin")) {
      std::ofstream(origin_log, std::ios::app) << req.get_header_value("Origin") << "\n";
    }
    res.set_content(R"({"ok":true})", "application/json");
  });
  // Earlier tests leave connections in TIME_WAIT on the same port.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  return server.listen("127.0.0.1", port) ? 0 : 2;
}

int launch(int port, const char* pid_file) {
  vexa::EngineState state;
  // Launched from a thread that ends at once, as the shell's engine thread does.
  std::thread([&] {
    auto r = vexa::launch_engine(state, static_cast<std::uint16_t>(port));
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
  }).join();
  {
    std::lock_guard lock(state.mutex);
    if (!state.record.child) return 3;
    std::ofstream(pid_file) << state.record.child->pid << "\n";
  }
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc >= 3) return serve(std::atoi(argv[2]), argc > 3 && std::string(argv[3]) == "with-child");
  if (mode == "launch" && argc == 4) return launch(std::atoi(argv[2]), argv[3]);
  if (mode == "other-instance") return vexa::other_instance_running() ? 1 : 0;
  std::fprintf(stderr, "usage: engine_helper serve PORT [with-child] | launch PORT PID_FILE\n");
  return 2;
}
