#pragma once
// Starting the engine: folder, interpreter, database, process in its own group that dies with
// the shell, recorded in EngineState, then waited for until it answers healthy.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/engine_state.hpp"
#include "platform/process.hpp"

namespace vexa {

// The page's development server, and the shell's own "vexa" scheme origin in its three forms.
inline constexpr std::string_view ENGINE_CORS_ORIGINS =
    "http://localhost:5173,http://127.0.0.1:5173,http://vexa.localhost,https://vexa.localhost,vexa://localhost";

inline constexpr std::chrono::milliseconds kEngineHealthWait{45'000};
inline constexpr std::chrono::milliseconds kEngineHealthInterval{250};

// Tests shorten the health wait; the product always waits kEngineHealthWait.
struct EngineTimings {
  std::chrono::milliseconds health_wait = kEngineHealthWait;
};

// Starts, records and waits for the engine on `port`; the error is one of the launch texts.
Result<void> launch_engine(EngineState& state, std::uint16_t port, const EngineTimings& timings = {});

// The process-start record of the engine (program, arguments, folder, environment, group).
platform::StartOptions engine_start_options(const std::filesystem::path& engine_dir,
                                            const std::filesystem::path& python, std::uint16_t port,
                                            std::string_view database_url);

// Probes at once, then every 250 ms, until healthy or `limit` has passed before a probe.
Result<void> wait_engine_healthy(std::uint16_t port, std::chrono::milliseconds limit = kEngineHealthWait);

}  // namespace vexa
