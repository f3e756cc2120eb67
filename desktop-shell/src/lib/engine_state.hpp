#pragma once
// The engine record shared by the engine thread, the engine_url command and exit handling.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace vexa {

struct EngineRecord {
  std::optional<platform::ChildProcess> child;
  std::optional<platform::Job> job;
  std::uint16_t port = 8000;
  bool owned = false;
  bool closed = false;  // exit clean-up ran: no engine is started or recorded after it
};

// The lock guards the record only: processes are started and ended outside it.
struct EngineState {
  EngineState() = default;
  EngineState(EngineState&&) noexcept {}  // moved only while unshared, before registration
  mutable std::mutex mutex;
  EngineRecord record;
};

// "http://127.0.0.1:" and the recorded port; takes the lock only to read it.
std::string engine_base_url(const EngineState& state);

// Exit clean-up: ends an engine this instance started (its whole group, then the process
// itself, waited for); an engine it shares is left alone. A second call finds nothing to do.
// Marks the record closed, so a launch still under way ends its engine instead of recording it.
void stop_owned_engine(EngineState& state);

}  // namespace vexa
