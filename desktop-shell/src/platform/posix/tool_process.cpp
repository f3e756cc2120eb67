#include "platform/tool_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "common/shutdown.hpp"
#include "platform/environment.hpp"


namespace vexa::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string sys_error(int e) { return std::strerror(e); }

// Owns the spawn attribute and file-action records for the duration of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false, attr_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Both ends of one pipe; whatever is still owned when it goes out of scope is closed.
struct PipePair {
  int read = -1, write = -1;
  ~PipePair() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int release_read() { return std::exchange(read, -1); }
  int release_write() { return std::exchange(write, -1); }
};

Result<void> open_pipe(PipePair& p, bool parent_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(sys_error(errno));
  p.read = fds[0];
  p.write = fds[1];
  int parent = parent_reads ? p.read : p.write;
  int flags = ::fcntl(parent, F_GETFL);
  if (flags < 0 || ::fcntl(parent, F_SETFL, flags | O_NONBLOCK) != 0) return fail(sys_error(errno));
  return {};
}

// A write into a pipe whose reader is gone raises SIGPIPE, which would end the shell: keep it
// blocked for this thread around the write and swallow the one the write produced.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending_before;
  sigpending(&pending_before);
  bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

}  // namespace

Result<ToolProcess> ToolProcess::start(const ToolStart& start) {
  PipePair in, out, err;
  if (start.input == ToolInput::pipe) {
    if (auto r = open_pipe(in, false); !r) return fail(r.error());
  }
  if (auto r = open_pipe(out, true); !r) return fail(r.error());
  if (auto r = open_pipe(err, true); !r) return fail(r.error());

  SpawnSetup s;
  if (int e = posix_spawn_file_actions_init(&s.actions)) return fail(sys_error(e));
  s.actions_ok = true;
  if (int e = posix_spawnattr_init(&s.attr)) return fail(sys_error(e));
  s.attr_ok = true;

  int e = 0;
  if (start.input == ToolInput::pipe) {
    e = posix_spawn_file_actions_adddup2(&s.actions, in.read, 0);
  } else {
    e = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!e) e = posix_spawn_file_actions_adddup2(&s.actions, out.write, 1);
  if (!e) e = posix_spawn_file_actions_adddup2(&s.actions, err.write, 2);
  // Descriptors opened elsewhere in the shell without close-on-exec stay out of the tool.
  if (!e) e = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!e && !start.working_dir.empty()) {
    e = posix_spawn_file_actions_addchdir_np(&s.actions, start.working_dir.c_str());
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (!e) e = posix_spawnattr_setpgroup(&s.attr, 0);
  if (!e) e = posix_spawnattr_setsigmask(&s.attr, &none);
  if (!e) e = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (!e) {
    e = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
  }
  if (e) return fail(sys_error(e));

  std::vector<char*> argv;
  std::string program = start.program.string();
  argv.push_back(program.data());
  std::vector<std::string> args = start.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int se = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data())) {
    return fail(sys_error(se));
  }
  ToolProcess p;
  p.pid_ = pid;
  if (start.input == ToolInput::pipe) p.in_ = in.release_write();
  p.out_ = out.release_read();
  p.err_ = err.release_read();
  return p;
}

ToolProcess::ToolProcess(ToolProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      abandoned_(o.abandoned_),
      input_(std::move(o.input_)),
      input_sent_(o.input_sent_) {}

ToolProcess::~ToolProcess() {
  if (pid_ > 0 && !reaped_) {
    if (abandoned_) {
      // Not ended yet: it is left to end by itself, and reaped then so no zombie stays behind.
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        std::thread([pid = pid_] {
          int st = 0;
          while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
          }
        }).detach();
      }
    } else {
      kill_and_reap();
    }
  }
  close_all();
}

void ToolProcess::send_input(std::string bytes) {
  input_ = std::move(bytes);
  input_sent_ = 0;
}

void ToolProcess::close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void ToolProcess::close_all() noexcept {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void ToolProcess::kill_and_reap() noexcept {
  if (pid_ > 0 && !reaped_) {
    // The leader is at least a zombie until reaped, so its group id cannot be reused yet.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_all();
}

namespace {

// One round of pipe traffic: waits up to `timeout` for any pipe to be ready, then writes one
// chunk of input and reads one chunk from each readable pipe.
enum class PumpFailure { none, input, output };

struct PumpState {
  int& in;
  int& out;
  int& err;
  const std::string& input;
  std::size_t& sent;
  std::string& out_bytes;
  std::string& err_bytes;
};

std::pair<PumpFailure, int> pump(PumpState s, std::chrono::milliseconds timeout) {
  std::array<pollfd, 3> fds{};
  std::array<int*, 3> owners{};
  nfds_t n = 0;
  if (s.in >= 0) {
    fds[n] = {s.in, POLLOUT, 0};
    owners[n++] = &s.in;
  }
  for (int* fd : {&s.out, &s.err}) {
    if (*fd >= 0) {
      fds[n] = {*fd, POLLIN, 0};
      owners[n++] = fd;
    }
  }
  int ready = ::poll(fds.data(), n, static_cast<int>(timeout.count()));
  if (ready < 0) return {errno == EINTR ? PumpFailure::none : PumpFailure::output, errno};
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    int& fd = *owners[i];
    if (&fd == &s.in) {
      ssize_t w = write_without_sigpipe(fd, s.input.data() + s.sent, s.input.size() - s.sent);
      if (w < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return {PumpFailure::input, errno};
      }
      s.sent += static_cast<std::size_t>(w);
      if (s.sent == s.input.size()) {
        ::close(fd);
        fd = -1;
      }
      continue;
    }
    std::string& sink = &fd == &s.out ? s.out_bytes : s.err_bytes;
    char buf[65536];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      // Past the kept amount the bytes are read only to keep the pipe flowing.
      const std::size_t room = kToolStreamKept - std::min(sink.size(), kToolStreamKept);
      sink.append(buf, std::min(static_cast<std::size_t>(r), room));
    } else if (r == 0) {
      ::close(fd);
      fd = -1;
    } else if (errno != EAGAIN && errno != EINTR) {
      return {PumpFailure::output, errno};
    }
  }
  return {PumpFailure::none, 0};
}

}  // namespace

Result<ToolOutput> ToolProcess::wait(const ToolWatch& watch) {
  if (pid_ <= 0 || reaped_) return fail(sys_error(ECHILD));
  const auto deadline = Clock::now() + watch.limit;
  ToolOutput output;
  if (in_ >= 0 && input_sent_ == input_.size()) close_fd(in_);
  PumpState state{in_, out_, err_, input_, input_sent_, output.out, output.err};

  auto step = [&](Clock::time_point now) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return std::clamp(left, std::chrono::milliseconds(0), watch.interval);
  };
  auto handle = [&](std::pair<PumpFailure, int> r) -> Result<void> {
    if (r.first == PumpFailure::input) {
      // The tool is left to end by itself; the destructor reaps it if it already has.
      abandoned_ = true;
      close_all();
      return fail(sys_error(r.second));
    }
    if (r.first == PumpFailure::output) {
      kill_and_reap();
      return fail(sys_error(r.second));
    }
    return {};
  };

  // Runs until the tool itself has ended, without reaping it yet.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      kill_and_reap();
      return fail(sys_error(e));
    }
    if (info.si_pid == pid_) break;
    auto now = Clock::now();
    if (now >= deadline) {
      kill_and_reap();
      return fail("timeout");
    }
    // An exit does not wait for the tool: its whole group goes with the shell.
    if (shutdown_requested()) {
      kill_and_reap();
      return fail("cancelled");
    }
    if (auto r = handle(pump(state, step(now))); !r) return fail(r.error());
  }

  close_fd(in_);
  // Whatever the tool left running may still hold the pipes; the deadline bounds that too.
  while (out_ >= 0 || err_ >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      kill_and_reap();
      return fail("timeout");
    }
    if (shutdown_requested()) {
      kill_and_reap();
      return fail("cancelled");
    }
    if (auto r = handle(pump(state, step(now))); !r) return fail(r.error());
  }

  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno == EINTR) continue;
    int e = errno;
    reaped_ = true;  // nothing left to reap
    return fail(sys_error(e));
  }
  reaped_ = true;
  output.exit_code = exit_code_of(status);
  return output;
}

}  // namespace vexa::platform
