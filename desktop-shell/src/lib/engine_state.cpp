#include "lib/engine_state.hpp"

#include <utility>

namespace vexa {

std::string engine_base_url(const EngineState& state) {
  std::uint16_t port;
  {
    std::lock_guard lock(state.mutex);
    port = state.record.port;
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

void stop_owned_engine(EngineState& state) {
  std::optional<platform::Job> job;
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(state.mutex);
    auto& r = state.record;
    r.closed = true;
    if (!r.owned) return;
    job = std::exchange(r.job, std::nullopt);
    child = std::exchange(r.child, std::nullopt);
  }
  if (job && job->real()) platform::close_job(*job);
  if (child) platform::terminate_and_wait(*child);
}

}  // namespace vexa
