#pragma once
// A snapshot of the running processes, and ending a process together with its descendants.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vexa::platform {

struct ProcessInfo {
  int pid = 0;
  int ppid = 0;  // 0 when the snapshot was taken without parents
  std::string name;  // the executable's file name (no folder)
};

// A parent link costs one more file read per process; a search by name needs none.
enum class SnapshotDetail { names, names_and_parents };

Result<std::vector<ProcessInfo>> process_snapshot(SnapshotDetail detail = SnapshotDetail::names_and_parents);

// `root` first, then every descendant, breadth first, as the parent links in `snapshot` say.
std::vector<int> process_tree(const std::vector<ProcessInfo>& snapshot, int root);

// SIGKILL to the process and all its descendants. Failures are ignored.
void kill_process_tree(int pid) noexcept;

}  // namespace vexa::platform
