#pragma once
// A cpp-httplib server on an ephemeral loopback port, started by start() and stopped in the
// destructor; routes may be added before or after. Handlers run on the server's threads until
// the destructor joins them, so whatever they capture by reference is declared before the peer.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vexa::test {

class LoopbackPeer {
 public:
  httplib::Server server;

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackPeer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vexa::test
