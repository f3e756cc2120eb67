#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/fs.hpp"
#include "platform/tcp_owners.hpp"

namespace vexa::platform {
namespace {

constexpr int kListen = 0x0A;

template <class T>
bool parse_number(std::string_view text, T& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Every /proc/PID/fd link of the form "socket:[inode]".
SocketOwners scan_socket_owners() {
  SocketOwners owners;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = 0;
    if (!parse_number(proc.path().filename().string(), pid, 10) || pid <= 0) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
      if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
      std::uint64_t inode = 0;
      if (!parse_number(std::string_view(target).substr(8, target.size() - 9), inode, 10)) continue;
      auto& pids = owners[inode];
      if (pids.empty() || pids.back() != pid) pids.push_back(pid);
    }
  }
  return owners;
}

}  // namespace

// "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode"
// "   0: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12345 ..."
std::vector<ProcNetTcpRow> parse_proc_net_tcp(std::string_view text) {
  std::vector<ProcNetTcpRow> rows;
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    auto colon = local.rfind(':');
    ProcNetTcpRow row;
    if (colon == std::string::npos || !parse_number(std::string_view(local).substr(colon + 1), row.local_port, 16) ||
        !parse_number(state, row.state, 16) || !parse_number(inode, row.inode, 10)) {
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<TcpOwnerRow> owner_rows(const std::vector<ProcNetTcpRow>& rows, const SocketOwners& owners,
                                    TcpTableKind kind) {
  std::vector<TcpOwnerRow> out;
  for (const auto& row : rows) {
    if (kind == TcpTableKind::listeners && row.state != kListen) continue;
    auto it = row.inode == 0 ? owners.end() : owners.find(row.inode);
    if (it == owners.end() || it->second.empty()) {
      out.push_back({.local_port = row.local_port, .owner_pid = 0});
      continue;
    }
    for (int pid : it->second) out.push_back({.local_port = row.local_port, .owner_pid = pid});
  }
  return out;
}

Result<std::vector<TcpOwnerRow>> tcp_owner_table(TcpTableKind kind) {
  auto text = read_whole_file("/proc/net/tcp");
  if (!text) return fail(std::move(text.error()));
  return owner_rows(parse_proc_net_tcp(*text), scan_socket_owners(), kind);
}

}  // namespace vexa::platform
