#include "platform/open_folder.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace vexa::platform {
namespace {

// Double fork: the opener is re-parented to init, so nobody has to reap it and the caller
// never waits for the file manager. The grandchild reports a failed exec through a
// close-on-exec pipe; an empty pipe means the opener started.
int spawn_detached(const char* program, const char* arg) {
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
  }
  if (child == 0) {
    ::close(fds[0]);
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) ::dup2(null_fd, 0);
      char* const argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
      ::execvpe(program, argv, envp.data());
      int err = errno;
      (void)!::write(fds[1], &err, sizeof err);
      ::_exit(127);
    }
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(fds[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

Result<void> open_folder(const std::filesystem::path& folder) {
  if (int err = spawn_detached("xdg-open", folder.c_str()); err != 0) {
    return fail(std::strerror(err));
  }
  return {};
}

}  // namespace vexa::platform
