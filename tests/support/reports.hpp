#pragma once
// What test pages posted back, by name; a test waits for one to arrive.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vexa::test {

class Reports {
 public:
  void put(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    reports_[name] = std::move(body);
    cv_.notify_all();
  }
  void forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    reports_.erase(name);
  }
  std::optional<nlohmann::json> wait(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return reports_.contains(name); })) return std::nullopt;
    return nlohmann::json::parse(reports_[name]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::string> reports_;
};

}  // namespace vexa::test
