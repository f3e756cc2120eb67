/*
 * Process helpers for the end-to-end tests. spawn forks a child that adds env entries, sends
 * stdout and stderr to a log file, changes folder and execs; wait_for polls that pid until a
 * deadline, and kill_and_reap ends it for good. capture runs a shell command and returns its
 * output. make_temp_dir records each folder it makes so that all are deleted at program exit, and
 * make_owned_engine builds an engine folder inside such a home.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vexa::test {

Spawned spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& log_path, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    // In the child, 126 means the folder change failed and 127 means execv returned.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv takes argv[0] as a path and does no PATH search.
    execv(args[0], args.data());
    _exit(127);
  }
  // If fork fails, pid is -1.
  return {pid};
}

std::optional<int> wait_for(Spawned p, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    // A child ended by signal 9 gives 128 + 9 = 137.
    if (r == p.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void kill_and_reap(Spawned p) {
  // kill with pid -1 or 0 would signal a whole group of processes.
  if (p.pid <= 0) return;
  kill(p.pid, SIGKILL);
  waitpid(p.pid, nullptr, 0);
}

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

namespace {

// Folders made by the tests, removed when the test program ends.
struct TempDirs {
  std::vector<std::string> paths;
  ~TempDirs() {
    std::error_code ec;
    for (const auto& p : paths) std::filesystem::remove_all(p, ec);
  }
};

}  // namespace

std::string make_temp_dir() {
  // A function-local static is destroyed at normal exit, which removes the folders; std::abort
  // skips this.
  static TempDirs made;
  std::string tmpl = "/tmp/vexa-e2e-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  made.paths.push_back(tmpl);
  return tmpl;
}

std::string make_owned_engine(const std::string& home) {
  const char* source = std::getenv("VEXA_SOURCE_DIR");
  if (!source) throw std::runtime_error("VEXA_SOURCE_DIR is not set");
  const std::filesystem::path engine_dir = home + "/engine";
  std::filesystem::create_directories(engine_dir / ".venv/bin");
  std::filesystem::copy(std::filesystem::path(source) / "services/production-engine/app", engine_dir / "app");
  // The engine's .venv python is a link to the system python3.
  std::filesystem::create_symlink("/usr/bin/python3", engine_dir / ".venv/bin/python");
  return engine_dir.string();
}

}  // namespace vexa::test
