#include "lib/engine_supervisor.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/engine_probes.hpp"
#include "lib/engine_state.hpp"

namespace vexa {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAfterLeftOverKill{400};
constexpr milliseconds kAnnounceInterval{250};
constexpr int kRepeatAnnouncements = 20;

std::optional<std::uint16_t> scan_fallback_range() {
  for (std::uint32_t port = kEnginePortRangeFirst; port <= kEnginePortRangeLast; ++port) {
    if (!port_in_use(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

}  // namespace

std::string announcement_script(std::string_view base_url) {
  return "window.__VEXA_ENGINE_URL__=" + nlohmann::json(base_url).dump() +
         ";window.dispatchEvent(new Event('vexa-engine-ready'));";
}

void announce_engine_url(const fw::AppHandle& app) {
  auto url = engine_base_url(app.state<EngineState>());
  if (!app.has_window(kMainWindow)) return;
  app.eval_script(kMainWindow, announcement_script(url));
}

std::optional<std::uint16_t> choose_engine_port() {
  constexpr auto port = ENGINE_PORT_DEFAULT;
  if (!port_in_use(port)) return port;
  if (!probe_engine_health(port)) return scan_fallback_range();  // something else holds 8000
  if (other_instance_running()) return port;
  // A healthy engine that no running instance owns is left over from an earlier run.
  kill_port_listeners(port);
  std::this_thread::sleep_for(kAfterLeftOverKill);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!port_in_use(port)) return port;
  }
  return scan_fallback_range();
}

Result<void> bring_up_engine(EngineState& state, const EngineTimings& timings) {
  auto port = choose_engine_port();
  if (!port) return fail("no free port found for the production engine");
  {
    std::lock_guard lock(state.mutex);
    state.record.port = *port;
  }
  if (probe_engine_health(*port) && other_instance_running()) return {};  // shared
  if (probe_engine_health(*port)) {
    kill_port_listeners(*port);
    std::this_thread::sleep_for(kAfterLeftOverKill);
  }
  return launch_engine(state, *port, timings);
}

void start_engine(fw::AppHandle app) {
  if (auto started = bring_up_engine(app.state<EngineState>()); !started) {
    std::string line = "Vexa Studio engine boot failed: " + started.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // Pages loaded once the announcements are over (a reload, a slow first load on a busy
  // machine, a page loaded again after its process ended) find the address at their start.
  if (app.has_window(kMainWindow)) {
    app.add_start_script(kMainWindow, announcement_script(engine_base_url(app.state<EngineState>())));
  }
  announce_engine_url(app);
  if (app.has_window(kMainWindow)) {
    app.show(kMainWindow);
    app.set_focus(kMainWindow);
  }
  for (int i = 0; i < kRepeatAnnouncements; ++i) {
    std::this_thread::sleep_for(kAnnounceInterval);
    announce_engine_url(app);
  }
}

}  // namespace vexa
