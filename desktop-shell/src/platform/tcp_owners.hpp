#pragma once
// Which processes own the IPv4 TCP endpoints, as the system lists them.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::platform {

enum class TcpTableKind { listeners, all };

struct TcpOwnerRow {
  std::uint16_t local_port = 0;
  int owner_pid = 0;  // 0: no known owner
};

// The system's table in its own order, one row per endpoint and owner.
Result<std::vector<TcpOwnerRow>> tcp_owner_table(TcpTableKind kind);

// The pieces of the Linux table, apart so that they can be checked on fixture text.
struct ProcNetTcpRow {
  std::uint16_t local_port = 0;
  int state = 0;  // 0x0A is LISTEN
  std::uint64_t inode = 0;
};
std::vector<ProcNetTcpRow> parse_proc_net_tcp(std::string_view text);
// Socket inode -> the processes holding it, in the order they were found.
using SocketOwners = std::map<std::uint64_t, std::vector<int>>;
std::vector<TcpOwnerRow> owner_rows(const std::vector<ProcNetTcpRow>& rows, const SocketOwners& owners,
                                    TcpTableKind kind);

}  // namespace vexa::platform
