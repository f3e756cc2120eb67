#pragma once
// A loopback HTTP peer that records each request byte for byte (cpp-httplib sorts headers, so
// their order would be lost) and answers with a canned reply, or stalls to test time limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::test {

class RawHttpServer {
 public:
  enum class Mode {
    answer,             // send `reply` and close
    headers_then_stall, // send `reply` (a head only), then keep the connection open
    silent,             // read the request and never answer
  };

  explicit RawHttpServer(std::string reply, Mode mode = Mode::answer) : reply_(std::move(reply)), mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~RawHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Turns a request head into "METHOD PATH" plus its header lines, for readable comparisons.
  static std::string head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n")); }
  static std::string body(const std::string& request) {
    auto at = request.find("\r\n\r\n");
    return at == std::string::npos ? "" : request.substr(at + 4);
  }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void run() {
    while (wait_readable(fd_)) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request = read_request(c);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (mode_ != Mode::silent) write_all(c, reply_);
      if (mode_ != Mode::answer) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(c);
    }
  }

  std::string read_request(int c) {
    std::string data;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (data.size() < need && wait_readable(c)) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      auto end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        auto lower = data.substr(0, end);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto cl = lower.find("\r\ncontent-length: ");
        if (cl != std::string::npos) length = std::strtoul(lower.c_str() + cl + 18, nullptr, 10);
        need = end + 4 + length;
      }
    }
    return data;
  }

  static void write_all(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  std::string reply_;
  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string http_reply(int status, std::string_view body, std::string_view reason = "X") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A loopback port nothing listens on any more: connecting there is refused.
inline int closed_port() {
  RawHttpServer gone(http_reply(200, ""));
  return gone.port();
}

}  // namespace vexa::test
