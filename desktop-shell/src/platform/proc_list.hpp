#pragma once
// A snapshot of the running processes, and ending a process together with its descendants.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vexa::platform {

struct ProcessInfo {
  int pid = 0;
  int ppid = 0;
  std::string name;  // the executable's file name (no folder)
};

Result<std::vector<ProcessInfo>> process_snapshot();

// `root` first, then every descendant, breadth first, as the parent links in `snapshot` say.
std::vector<int> process_tree(const std::vector<ProcessInfo>& snapshot, int root);

// SIGKILL to the process and all its descendants. Failures are ignored.
void kill_process_tree(int pid) noexcept;

}  // namespace vexa::platform
