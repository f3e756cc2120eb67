#include "platform/process.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace vexa::platform {

void close_job(const Job& job) noexcept {
  if (job.real()) ::kill(-job.pgid, SIGKILL);
}

void terminate_and_wait(const ChildProcess& child) noexcept {
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGKILL);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int current_pid() noexcept { return static_cast<int>(::getpid()); }

Result<std::string> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path.string();
}

}  // namespace vexa::platform
