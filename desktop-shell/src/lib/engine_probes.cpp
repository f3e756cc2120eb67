#include "lib/engine_probes.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "platform/loopback_tcp.hpp"
#include "platform/proc_list.hpp"
#include "platform/process.hpp"

namespace vexa {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kInUseConnect{200};
constexpr milliseconds kHealthTimeout{2000};
// A health reply is a few hundred bytes; whatever sends more is not the engine.
constexpr std::size_t kHealthReplyMax = 64 * 1024;
constexpr milliseconds kAfterKill{200};

}  // namespace

bool port_in_use(std::uint16_t port) {
  return platform::TcpStream::connect(ENGINE_HOST, port, kInUseConnect).has_value();
}

std::string health_request(std::uint16_t port) {
  return "GET " + std::string(ENGINE_HEALTH_PATH) + " HTTP/1.1\r\nHost: " + std::string(ENGINE_HOST) + ":" +
         std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

bool is_healthy_reply(std::string_view reply) {
  auto has = [&](std::string_view s) { return reply.find(s) != std::string_view::npos; };
  return has("\"ok\"") && has("true") && (has("vexa-studio") || has("\"ok\":true") || has("\"ok\": true"));
}

bool probe_engine_health(std::uint16_t port) {
  // One limit for the whole exchange: a peer that trickles its bytes cannot stretch it.
  const auto deadline = std::chrono::steady_clock::now() + kHealthTimeout;
  auto stream = platform::TcpStream::connect(ENGINE_HOST, port, kHealthTimeout);
  if (!stream || !stream->write_all(health_request(port), deadline)) return false;
  auto reply = stream->read_to_end(kHealthReplyMax, deadline);
  return reply && unicode::is_valid_utf8(*reply) && is_healthy_reply(*reply);
}

bool is_app_exe_name(std::string_view name) {
  return ascii_iequals(name, APP_EXE_NAME);
}

bool other_instance_running() {
  int self = platform::current_pid();
  auto snapshot = platform::process_snapshot(platform::SnapshotDetail::names);
  if (!snapshot) return false;
  return std::ranges::any_of(*snapshot, [&](const auto& p) { return p.pid != self && is_app_exe_name(p.name); });
}

std::vector<int> select_port_owners(std::span<const platform::TcpOwnerRow> rows, std::uint16_t port) {
  std::vector<int> pids;
  for (const auto& row : rows) {
    if (row.local_port != port || row.owner_pid == 0) continue;
    if (std::ranges::find(pids, row.owner_pid) == pids.end()) pids.push_back(row.owner_pid);
  }
  return pids;
}

void kill_port_listeners(std::uint16_t port) {
  std::vector<int> pids;
  if (auto table = platform::tcp_owner_table(platform::TcpTableKind::listeners)) {
    pids = select_port_owners(*table, port);
  }
  if (pids.empty()) {
    if (auto table = platform::tcp_owner_table(platform::TcpTableKind::all)) pids = select_port_owners(*table, port);
  }
  if (pids.empty()) return;
  for (int pid : pids) platform::kill_process_tree(pid);
  std::this_thread::sleep_for(kAfterKill);
}

}  // namespace vexa
