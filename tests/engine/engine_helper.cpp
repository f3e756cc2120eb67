// A stand-in for the programs the engine tests meet on a port, and for a shell that launched an
// engine and then dies.
//   engine_helper serve PORT [with-child]   a healthy engine's HTTP server until killed; with
//                                           HELPER_ORIGIN_LOG set, the Origin of every health
//                                           request that has one is appended there
//   engine_helper launch PORT PID_FILE      launches the engine, then waits forever
//   engine_helper other-instance            exit 1 when another instance runs
//   engine_helper flood PORT                answers each health request with a healthy reply
//                                           followed by 1 GiB of padding
//   engine_helper trickle PORT              answers each health request with a healthy reply,
//                                           one byte every 300 ms
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "canned_server.hpp"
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

constexpr char kHealthyReply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}";

// A raw server, one connection at a time: after the request's blank line, `answer` writes to
// the connection until it is done or the peer has gone.
template <class Answer>
int serve_raw(int port, Answer answer) {
  const vexa::test::Listener listener(static_cast<std::uint16_t>(port));
  if (!listener.ok()) return 2;
  for (;;) {
    int c = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    vexa::test::read_request_head(c);
    answer(c);
    ::close(c);
  }
}

bool send_all(int c, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int flood(int port) {
  return serve_raw(port, [](int c) {
    if (!send_all(c, kHealthyReply)) return;
    const std::string padding(1 << 20, ' ');
    for (int i = 0; i < 1024 && send_all(c, padding); ++i) {
    }
  });
}

int trickle(int port) {
  return serve_raw(port, [](int c) {
    for (char byte : std::string_view(kHealthyReply)) {
      if (!send_all(c, {&byte, 1})) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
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
  if (mode == "flood" && argc == 3) return flood(std::atoi(argv[2]));
  if (mode == "trickle" && argc == 3) return trickle(std::atoi(argv[2]));
  if (mode == "other-instance") return vexa::other_instance_running() ? 1 : 0;
  std::fprintf(stderr, "usage: engine_helper serve PORT [with-child] | launch PORT PID_FILE\n");
  return 2;
}
