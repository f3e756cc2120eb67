#pragma once
// Child processes and process groups. A Job is the group a started engine runs in: ending the
// job kills every process of the group.
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace vexa::platform {

struct ChildProcess {
  int pid = -1;
};

struct Job {
  int pgid = -1;
  // A small process outside the shell that kills the group when the shell ends without closing
  // the job (it was killed): the engine's death signal reaches the engine alone, not what it
  // started. `watch_fd` is the shell's end of its lifeline; -1 when there is no watcher.
  int watcher = -1;
  int watch_fd = -1;
  bool real() const { return pgid > 0; }
};

// SIGKILL to the whole group, then the watcher is told the job is closed and reaped. Failures
// are ignored. Call it once per job.
void close_job(const Job& job) noexcept;
// SIGKILL to the process (an already ended one counts as terminated), then wait for it without
// a time limit. Failures are ignored.
void terminate_and_wait(const ChildProcess& child) noexcept;

enum class Streams { inherit, null_device };
enum class Group { inherit, new_session };
// Signal the child gets when the shell dies, however it dies.
enum class DeathSignal { none, kill };

struct StartOptions {
  std::string program;                                          // a path; no search
  std::vector<std::string> args;                                // after the program itself
  std::string cwd;                                              // empty: the caller's
  std::vector<std::pair<std::string, std::string>> env_set;     // on top of our own environment
  Streams streams = Streams::null_device;
  Group group = Group::inherit;
  DeathSignal death_signal = DeathSignal::none;
};

// Starts the program. The error is the system's text for the step that failed (exec included).
// With a death signal, the fork happens on a thread that lives as long as the process, since
// the kernel sends that signal when the forking thread ends, not the process.
Result<ChildProcess> start_process(const StartOptions& options);

// The job of a child started with Group::new_session: the group it leads, with its watcher
// (none if the watcher could not be started: the job still works while the shell lives).
Job job_of(const ChildProcess& child);

int current_pid() noexcept;

// The running executable's path.
Result<std::string> current_executable_path();

}  // namespace vexa::platform
