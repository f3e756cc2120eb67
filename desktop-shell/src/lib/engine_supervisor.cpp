#include "lib/engine_supervisor.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/engine_state.hpp"

namespace vexa {

std::string announcement_script(std::string_view base_url) {
  return "window.__VEXA_ENGINE_URL__=" + nlohmann::json(base_url).dump() +
         ";window.dispatchEvent(new Event('vexa-engine-ready'));";
}

void announce_engine_url(const fw::AppHandle& app) {
  auto url = engine_base_url(app.state<EngineState>());
  if (!app.has_window(kMainWindow)) return;
  app.eval_script(kMainWindow, announcement_script(url));
}

void start_engine(fw::AppHandle app) {
  // The engine folder is not searched yet: report the start as failed and announce port 8000.
  {
    auto& state = app.state<EngineState>();
    std::lock_guard lock(state.mutex);
    state.record.port = 8000;
  }
  std::fputs("Vexa Studio engine boot failed: could not locate the production-engine folder\n", stderr);
  announce_engine_url(app);
  if (app.has_window(kMainWindow)) {
    app.show(kMainWindow);
    app.set_focus(kMainWindow);
  }
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    announce_engine_url(app);
  }
}

}  // namespace vexa
