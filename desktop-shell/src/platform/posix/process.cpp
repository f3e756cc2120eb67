#include "platform/process.hpp"

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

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

}  // namespace vexa::platform
