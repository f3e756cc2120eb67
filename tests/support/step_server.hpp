#pragma once
// The server a test front end talks to: GET /step waits for the next step the test gives,
// POST /report/<name> files what the page found. A test adds routes of its own (files, clips)
// before the server listens, on a fixed port because the front end is built with it.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "reports.hpp"

namespace vexa::test {

class StepServer {
 public:
  // Handlers added here run on the server's threads until the destructor joins them.
  using Routes = std::function<void(httplib::Server&)>;

  explicit StepServer(int port, const Routes& routes = {}) {
    using namespace std::chrono_literals;
    // The next step, once the test has given one; an empty answer after a while.
    server_.Get("/step", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      const int run = run_;
      cv_.wait_for(lock, 20s, [&] { return !steps_.empty() || stopping_ || run_ != run; });
      std::string step;
      if (!steps_.empty() && run_ == run) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(step, "text/plain");
    });
    server_.Post(R"(/report/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        ++posts_[req.matches[1]];
      }
      reports_.put(req.matches[1], req.body);
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("ok", "text/plain");
    });
    if (routes) routes(server_);
    if (!server_.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("cannot listen on port " + std::to_string(port));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StepServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  StepServer(const StepServer&) = delete;
  StepServer& operator=(const StepServer&) = delete;

  // A page that has gone (ended, or loaded anew), still waiting for a step, never gets one it
  // asked for earlier.
  void next_run() {
    {
      std::lock_guard lock(mutex_);
      ++run_;
    }
    cv_.notify_all();
  }
  // Steps are handed out in order; a new start of the shell asks for the next one. The old
  // report goes before the step can be handed out, so the new one is never the one forgotten.
  void set_step(std::string step) {
    reports_.forget(step);
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    cv_.notify_all();
  }
  void forget(const std::string& name) { reports_.forget(name); }
  std::optional<nlohmann::json> wait(const std::string& name, std::chrono::milliseconds timeout) {
    return reports_.wait(name, timeout);
  }
  // Gives a step and waits for its report.
  std::optional<nlohmann::json> run(const std::string& step, std::chrono::milliseconds timeout) {
    set_step(step);
    return wait(step, timeout);
  }
  // How many reports were posted under a name, forgotten ones included.
  int posts(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = posts_.find(name);
    return it == posts_.end() ? 0 : it->second;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> steps_;
  std::map<std::string, int> posts_;
  bool stopping_ = false;
  int run_ = 0;
  Reports reports_;
};

}  // namespace vexa::test
