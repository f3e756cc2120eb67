#pragma once
// Pid files and a private /opt for the tool tests.
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/test_files.hpp"

namespace vexa::test {

namespace fs = std::filesystem;

inline std::optional<int> read_pid(const fs::path& p, std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    std::string text = read_file(p);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The catalogue's detect paths live under /opt. Tests run in a private mount namespace and put
// a fresh tmpfs there, so nothing is ever written into the machine's own /opt.
class OptTmpfs : public ::testing::Environment {
 public:
  void SetUp() override {
    struct stat own {}, init {};
    bool private_ns = ::stat("/proc/self/ns/mnt", &own) == 0 &&
                      (::stat("/proc/1/ns/mnt", &init) != 0 || own.st_ino != init.st_ino);
    if (!private_ns || ::mount("tmpfs", "/opt", "tmpfs", 0, "size=256m,mode=0755") != 0) {
      std::fprintf(stderr, "these tests need a private mount namespace (with-env --mountns)\n");
      std::abort();
    }
  }
};

// Clears /opt/VexaStudio between cases.
inline void clear_opt() {
  std::error_code ec;
  fs::remove_all("/opt/VexaStudio", ec);
}

}  // namespace vexa::test
