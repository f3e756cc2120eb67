#include "engine_fixture.hpp"

#include <cstdlib>
#include <thread>

#include "platform/proc_list.hpp"

namespace vexa::test {
namespace fs = std::filesystem;

void make_engine_dir(const fs::path& dir, Interpreter interpreter) {
  fs::path source = fs::path(VEXA_TEST_SOURCE_DIR) / "services" / "production-engine" / "app";
  fs::create_directories(dir / "app");
  fs::copy_file(source / "main.py", dir / "app" / "main.py");
  fs::copy_file(source / "__init__.py", dir / "app" / "__init__.py");
  fs::path python = dir / ".venv" / "bin" / "python";
  switch (interpreter) {
    case Interpreter::system_python:
      fs::create_directories(python.parent_path());
      fs::create_symlink("/usr/bin/python3", python);
      break;
    case Interpreter::forking_python:
      write_file(python, "#!/bin/sh\nsleep 600 &\necho $! > \"$0.child\"\nexec /usr/bin/python3 \"$@\"\n");
      fs::permissions(python, fs::perms::owner_all);
      break;
    case Interpreter::exits_at_once:
      write_file(python, "#!/bin/sh\nexit 3\n");
      fs::permissions(python, fs::perms::owner_all);
      break;
    case Interpreter::none:
      break;
  }
}

std::string helper_path() { return VEXA_TEST_HELPER; }

platform::ChildProcess start_helper(const std::vector<std::string>& args) {
  auto child = platform::start_process({.program = helper_path(), .args = args});
  if (!child) std::abort();
  return *child;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

void stop(platform::ChildProcess child) {
  platform::kill_process_tree(child.pid);
  platform::terminate_and_wait(child);
}

}  // namespace vexa::test
