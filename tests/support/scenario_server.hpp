#pragma once
// The loopback server of a window test whose page asks which scenario to show: GET /scenario
// answers it, POST /report-<name> files what the page found, and the test adds the routes of
// its own (frames of another origin) before it listens.
#include <httplib.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "reports.hpp"

namespace vexa::test {

class ScenarioServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  ScenarioServer(int port, std::string scenario, const Routes& routes) : scenario_(std::move(scenario)) {
    server_.Get("/scenario", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(scenario_, "text/plain");
    });
    routes(server_);
    server_.Post(R"(/report-(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      reports.put(req.matches[1], req.body);
      res.set_content("ok", "text/plain");
    });
    if (!server_.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("cannot listen on port " + std::to_string(port));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ScenarioServer() {
    server_.stop();
    thread_.join();
  }
  ScenarioServer(const ScenarioServer&) = delete;
  ScenarioServer& operator=(const ScenarioServer&) = delete;

  Reports reports;

 private:
  std::string scenario_;
  httplib::Server server_;
  std::thread thread_;
};

}  // namespace vexa::test
