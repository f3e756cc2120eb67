#pragma once
// Small process helpers for end-to-end tests: start a program, wait for it, run a command.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/test_files.hpp"

namespace vexa::test {

struct Spawned {
  pid_t pid = -1;
};

// Starts argv[0] with the current environment plus `env`; stdout/stderr go to `log_path`.
Spawned spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& log_path, const std::string& cwd = "/");
// Exit status (WEXITSTATUS or 128+signal), or nullopt after `timeout`.
std::optional<int> wait_for(Spawned p, std::chrono::milliseconds timeout);
void kill_and_reap(Spawned p);
// Output of a shell command line.
std::string capture(const std::string& command);
// A fresh folder under /tmp, removed when the test program ends.
std::string make_temp_dir();
// The stand-in engine in home/engine, for the shell to launch and own (VEXA_ENGINE_DIR).
std::string make_owned_engine(const std::string& home);

}  // namespace vexa::test
