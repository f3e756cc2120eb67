#pragma once
// Real folders and processes for the engine tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/test_files.hpp"
#include "platform/process.hpp"

namespace vexa::test {

using namespace std::chrono_literals;

enum class Interpreter {
  system_python,   // .venv/bin/python -> /usr/bin/python3 (Debian's uvicorn)
  forking_python,  // a wrapper that leaves a sleeping child behind, then runs python
  exits_at_once,   // a program that ends immediately
  none,            // no .venv interpreter
};

// An engine folder with the stand-in engine's app package.
void make_engine_dir(const std::filesystem::path& dir, Interpreter interpreter);

// The test helper program (see engine_helper.cpp).
std::string helper_path();
platform::ChildProcess start_helper(const std::vector<std::string>& args);

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
void stop(platform::ChildProcess child);

}  // namespace vexa::test
