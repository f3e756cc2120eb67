#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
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
  if (job.watch_fd >= 0) {
    // A byte means "closed here, stand down"; end of file alone would mean the shell is gone.
    const char closed = 'c';
    [[maybe_unused]] auto n = ::write(job.watch_fd, &closed, 1);
    ::close(job.watch_fd);
  }
  if (job.watcher > 0) {
    int status = 0;
    while (::waitpid(job.watcher, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Job job_of(const ChildProcess& child) {
  Job job{.pgid = child.pid};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return job;
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    // Only async-signal-safe calls from here: the shell has other threads.
    ::setpgid(0, 0);  // signals sent to the shell's group (Ctrl+C) are not meant for it
    const int lifeline = fds[0];
    if (lifeline > 0) ::syscall(SYS_close_range, 0u, static_cast<unsigned>(lifeline - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(lifeline + 1), ~0u, 0u);
    char word = 0;
    ssize_t n;
    do {
      n = ::read(lifeline, &word, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 0) ::kill(-child.pid, SIGKILL);  // every copy of the write end is gone: so is the shell
    ::_exit(0);
  }
  ::close(fds[0]);
  if (watcher < 0) {
    ::close(fds[1]);
    return job;
  }
  job.watcher = watcher;
  job.watch_fd = fds[1];
  return job;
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
