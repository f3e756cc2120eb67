#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/fatal.hpp"
#include "platform/environment.hpp"
#include "platform/posix/owned_fd.hpp"
#include "platform/process.hpp"

namespace vexa::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

bool same_name(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

// Everything the child needs, built before fork: after it only async-signal-safe calls run.
struct ExecImage {
  std::vector<std::string> env_storage;
  std::vector<char*> argv, envp;

  explicit ExecImage(const StartOptions& o) {
    argv.push_back(const_cast<char*>(o.program.c_str()));
    for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& entry : child_environment()) {
      bool replaced = false;
      for (const auto& [name, value] : o.env_set) replaced = replaced || same_name(entry.c_str(), name);
      if (!replaced) env_storage.push_back(std::move(entry));
    }
    for (const auto& [name, value] : o.env_set) env_storage.push_back(name + "=" + value);
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void child_fail(int report_fd, int err) {
  [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void run_child(const StartOptions& o, const ExecImage& image, pid_t parent, int report_fd) {
  if (o.group == Group::new_session && ::setsid() < 0) child_fail(report_fd, errno);
  if (o.death_signal == DeathSignal::kill) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) child_fail(report_fd, errno);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
  }
  // The shell may ignore SIGPIPE or block signals on some thread; the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (o.streams == Streams::null_device) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) child_fail(report_fd, errno);
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(null_fd, fd) < 0) child_fail(report_fd, errno);
    }
    if (null_fd > 2) ::close(null_fd);
  }
  // Keep nothing of ours open in the child (listening sockets would keep ports alive).
  if (report_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report_fd - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(report_fd + 1), ~0u, 0u);
  if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) < 0) child_fail(report_fd, errno);
  ::execve(o.program.c_str(), image.argv.data(), image.envp.data());
  child_fail(report_fd, errno);
}

Result<ChildProcess> fork_exec(const StartOptions& o) {
  ExecImage image(o);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return fail(errno_text(errno));
  OwnedFd read_end(fds[0]), write_end(fds[1]);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(errno_text(errno));
  if (pid == 0) run_child(o, image, parent, write_end.get());
  write_end.reset();
  int err = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(errno_text(err));
  }
  return ChildProcess{pid};
}

// One thread for the life of the process, forking on behalf of every caller that wants a
// death signal. Never destroyed: its end would fire the signal in every child it made.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  Result<ChildProcess> run(const StartOptions& options) {
    Request request{.options = &options};
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.result.has_value(); });
    return std::move(*request.result);
  }

 private:
  struct Request {
    const StartOptions* options;
    std::optional<Result<ChildProcess>> result;
  };

  Spawner() {
    try {
      std::thread([this] { loop(); }).detach();
    } catch (const std::system_error& e) {
      fatal(std::string("failed to start the process spawner thread: ") + e.what());
    }
  }

  [[noreturn]] void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Request* request = queue_.front();
      queue_.pop_front();
      lock.unlock();
      auto result = fork_exec(*request->options);
      lock.lock();
      request->result = std::move(result);
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Request*> queue_;
};

}  // namespace

Result<ChildProcess> start_process(const StartOptions& options) {
  if (options.death_signal == DeathSignal::none) return fork_exec(options);
  return Spawner::instance().run(options);
}

}  // namespace vexa::platform
