#pragma once
// Real folders and processes for the engine tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vexa::test {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

enum class Interpreter {
  system_python,   // .venv/bin/python -> /usr/bin/python3 (Debian's uvicorn)
  forking_python,  // a wrapper that leaves a sleeping child behind, then runs python
  exits_at_once,   // a program that ends immediately
  none,            // no .venv interpreter
};

// An engine folder with the stand-in engine's app package.
void make_engine_dir(const std::filesystem::path& dir, Interpreter interpreter);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The test helper program (see engine_helper.cpp).
std::string helper_path();
platform::ChildProcess start_helper(const std::vector<std::string>& args);

// Running: exists and is not a zombie.
bool process_running(int pid);
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
void stop(platform::ChildProcess child);

}  // namespace vexa::test
