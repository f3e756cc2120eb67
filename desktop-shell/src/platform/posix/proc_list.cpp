#include <signal.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/proc_list.hpp"

namespace vexa::platform {
namespace {

std::optional<int> to_pid(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Empty when the process has gone meanwhile (its files then fail to open or to read).
std::string read_small_file(const std::filesystem::path& path) { return read_whole_file(path).value_or(""); }

// The exe link names the image itself; kernel threads and other users' processes have no
// readable link, and their comm (the exec'd file name, at most 15 bytes) stands in.
std::string image_name(const std::filesystem::path& dir) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    if (!name.empty()) return name;
  }
  std::string comm = read_small_file(dir / "comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// "pid (comm) state ppid ...": comm may hold spaces and ')', so parse after the last ')'.
int parent_of(const std::filesystem::path& dir) {
  std::string stat = read_small_file(dir / "stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

Result<std::vector<ProcessInfo>> process_snapshot(SnapshotDetail detail) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return fail(ec.message());
  std::vector<ProcessInfo> out;
  for (const auto& entry : it) {
    auto pid = to_pid(entry.path().filename().string());
    if (!pid) continue;
    int ppid = detail == SnapshotDetail::names_and_parents ? parent_of(entry.path()) : 0;
    out.push_back(ProcessInfo{.pid = *pid, .ppid = ppid, .name = image_name(entry.path())});
  }
  return out;
}

std::vector<int> process_tree(const std::vector<ProcessInfo>& snapshot, int root) {
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& p : snapshot) {
      if (p.ppid == tree[i] && p.pid != root) tree.push_back(p.pid);
    }
  }
  return tree;
}

void kill_process_tree(int pid) noexcept {
  if (pid <= 0) return;
  try {
    auto snapshot = process_snapshot();
    // The root goes first so it cannot start more children while the others are ended.
    for (int p : snapshot ? process_tree(*snapshot, pid) : std::vector<int>{pid}) ::kill(p, SIGKILL);
  } catch (...) {
    ::kill(pid, SIGKILL);
  }
}

}  // namespace vexa::platform
