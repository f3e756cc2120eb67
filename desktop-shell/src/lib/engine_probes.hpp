#pragma once
// What is going on at a loopback port: anything accepting, a healthy engine, another running
// instance of the shell, and ending whatever owns the port. Probes never report failures.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_owners.hpp"

namespace vexa {

inline constexpr std::string_view ENGINE_HOST = "127.0.0.1";
inline constexpr std::string_view ENGINE_HEALTH_PATH = "/api/v1/health";
inline constexpr std::string_view APP_EXE_NAME = "vexa-studio";

// True when a connection to 127.0.0.1:port is accepted within 200 ms.
bool port_in_use(std::uint16_t port);
// True when the port answers the health request as a healthy engine.
bool probe_engine_health(std::uint16_t port);
// True when another process of this program runs.
bool other_instance_running();
// Ends every process owning a TCP endpoint on the local port (listeners first), with its
// descendants, then pauses 200 ms.
void kill_port_listeners(std::uint16_t port);

// The exact health request for the port.
std::string health_request(std::uint16_t port);
// Substring rules over the whole reply (status line and headers included).
bool is_healthy_reply(std::string_view reply);
// APP_EXE_NAME, ignoring ASCII case only.
bool is_app_exe_name(std::string_view name);
// Owner ids of the rows on `port`: no 0, each once, in first-seen order.
std::vector<int> select_port_owners(std::span<const platform::TcpOwnerRow> rows, std::uint16_t port);

}  // namespace vexa
