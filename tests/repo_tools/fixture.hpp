#pragma once
// Temporary folders, files, environment and process checks shared by the tool tests.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vexa::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vexa-tools-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, std::string_view content, bool executable = false) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// True once the process no longer runs (gone, or a zombie nobody has reaped yet).
inline bool process_gone(int pid, std::chrono::milliseconds patience = std::chrono::seconds(3)) {
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline bool process_running(int pid) { return !process_gone(pid, std::chrono::milliseconds(0)); }

inline std::optional<int> read_pid(const fs::path& p, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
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
