#pragma once
// The engine thread: choose the port, share, replace or launch the engine, then tell the page
// its address and show the window.
#include "framework/app.hpp"

namespace vexa {

inline constexpr std::string_view kMainWindow = "main";

// Body of the engine thread; never fails outward.
void start_engine(fw::AppHandle app);

// Evaluates the engine-address script in the window's page (posted, not waited for).
void announce_engine_url(const fw::AppHandle& app);

// "window.__VEXA_ENGINE_URL__=" + JSON string + ";window.dispatchEvent(...)".
std::string announcement_script(std::string_view base_url);

}  // namespace vexa
