#pragma once
// A stand-in for the companion site on a loopback port: answers each "METHOD /path" with a
// status and body chosen by the test and records every request it received. It can go down
// and come back on the same port.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexa::test {

class FakeSite {
 public:
  struct Seen {
    std::string method, path, body;
    httplib::Headers headers;

    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "<none>" : it->second;
    }
    // Lower-case names of every header received.
    std::set<std::string> names() const {
      std::set<std::string> out;
      for (const auto& [name, value] : headers) {
        std::string lower;
        for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        out.insert(lower);
      }
      return out;
    }
  };

  struct Answer {
    int status = 200;
    std::string body;
    bool cut_short = false;  // promise a longer body, send part of it, then hang up
  };

  FakeSite() { start(0); }
  ~FakeSite() { stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer(const std::string& method_and_path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[method_and_path] = std::move(a);
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
  }

  // Back on the port it had before.
  void restart() {
    stop();
    start(port_);
  }

  // An address where nothing listens.
  static std::string closed_url() {
    FakeSite gone;
    gone.stop();
    return gone.url();
  }

 private:
  void start(int port) {
    server_ = std::make_unique<httplib::Server>();
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    const bool bound = port == 0 ? (port_ = server_->bind_to_any_port("127.0.0.1")) > 0
                                 : server_->bind_to_port("127.0.0.1", port);
    if (!bound) {
      ADD_FAILURE() << "the fake site could not bind port " << port;
      server_.reset();
      return;
    }
    thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
    // A stop() that comes before the accept loop runs would be missed.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Answer a{.status = 404, .body = "{}"};
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({.method = req.method, .path = req.path, .body = req.body, .headers = {}});
      for (const auto& [name, value] : req.headers) {
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
          seen_.back().headers.emplace(name, value);
        }
      }
      if (auto it = answers_.find(req.method + " " + req.path); it != answers_.end()) a = it->second;
    }
    res.status = a.status;
    if (a.cut_short) {
      auto body = a.body;
      res.set_content_provider(body.size() + 100, "application/json",
                               [body, sent = std::make_shared<bool>(false)](size_t, size_t, httplib::DataSink& sink) {
                                 if (*sent) return false;
                                 *sent = true;
                                 sink.write(body.data(), body.size());
                                 return true;
                               });
    } else {
      res.set_content(a.body, "application/json");
    }
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Seen> seen_;
};

}  // namespace vexa::test
