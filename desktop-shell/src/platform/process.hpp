#pragma once
// Child processes and process groups. A Job is the group a started engine runs in: ending the
// job kills every process of the group.
namespace vexa::platform {

struct ChildProcess {
  int pid = -1;
};

struct Job {
  int pgid = -1;
  bool real() const { return pgid > 0; }
};

// SIGKILL to the whole group. Failures are ignored.
void close_job(const Job& job) noexcept;
// SIGKILL to the process (an already ended one counts as terminated), then wait for it without
// a time limit. Failures are ignored.
void terminate_and_wait(const ChildProcess& child) noexcept;

}  // namespace vexa::platform
