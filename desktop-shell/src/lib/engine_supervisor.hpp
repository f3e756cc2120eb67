#pragma once
// The engine thread: choose the port, share, replace or launch the engine, then tell the page
// its address and show the window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "lib/engine_launch.hpp"

namespace vexa {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::uint16_t ENGINE_PORT_DEFAULT = 8000;
inline constexpr std::uint16_t kEnginePortRangeFirst = 8001;
inline constexpr std::uint16_t kEnginePortRangeLast = 8040;

// Body of the engine thread; never fails outward.
void start_engine(fw::AppHandle app);

// 8000 when free or shared, after ending a left-over engine when possible, else the first
// free port of 8001-8040; none when all are taken.
std::optional<std::uint16_t> choose_engine_port();

// The start attempt up to the announcements: the port recorded, then shared, replaced or
// launched. The error is the text of the boot failed line.
Result<void> bring_up_engine(EngineState& state, const EngineTimings& timings = {});

// Evaluates the engine-address script in the window's page (posted, not waited for).
void announce_engine_url(const fw::AppHandle& app);

// "window.__VEXA_ENGINE_URL__=" + JSON string + ";window.dispatchEvent(...)".
std::string announcement_script(std::string_view base_url);

}  // namespace vexa
