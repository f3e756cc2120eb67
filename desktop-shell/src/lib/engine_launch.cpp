#include "lib/engine_launch.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "lib/engine_folder.hpp"
#include "lib/engine_probes.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

constexpr const char* kShellClosing = "the shell is closing";

}  // namespace

platform::StartOptions engine_start_options(const fs::path& engine_dir, const fs::path& python, std::uint16_t port,
                                            std::string_view database_url) {
  std::string port_text = std::to_string(port);
  platform::StartOptions options{
      .program = python.native(),
      .args = {"-m", "uvicorn", "app.main:app", "--host", std::string(ENGINE_HOST), "--port", port_text},
      .cwd = engine_dir.native(),
      .env_set = {{"PYTHONPATH", engine_dir.native()},
                  {"VEXA_DATABASE_URL", std::string(database_url)},
                  {"VEXA_ENGINE_PORT", port_text},
                  {"VEXA_CORS_ORIGINS", std::string(ENGINE_CORS_ORIGINS)}},
      .streams = platform::Streams::null_device,
      .group = platform::Group::new_session,
      .death_signal = platform::DeathSignal::kill,
  };
  fs::path ytdlp = engine_dir / engine_paths::ytdlp;
  std::error_code ec;
  if (fs::is_regular_file(ytdlp, ec)) options.env_set.emplace_back("VEXA_YTDLP", ytdlp.native());
  return options;
}

Result<void> wait_engine_healthy(std::uint16_t port, std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= limit) return fail("engine did not become healthy in time");
    if (probe_engine_health(port)) return {};
    std::this_thread::sleep_for(kEngineHealthInterval);
  }
}

Result<void> launch_engine(EngineState& state, std::uint16_t port, const EngineTimings& timings) {
  if (std::lock_guard lock(state.mutex); state.record.closed) return fail(kShellClosing);
  auto dir = locate_engine_dir();
  if (!dir) return fail(dir.error());
  repair_pyvenv_cfg(*dir);
  auto python = choose_engine_python(*dir);
  if (!python) return fail(python.error());
  std::string database_url = engine_database_url();

  // The new session is the engine's job: ending the group ends the engine and its children.
  auto child = platform::start_process(engine_start_options(*dir, *python, port, database_url));
  if (!child) return fail("failed to start engine (" + path_text(*python) + "): " + child.error());

  // The job's watcher is a process of its own: started before the lock is taken, like the engine.
  platform::Job job = platform::job_of(*child);
  std::optional<platform::Job> replaced;
  bool closed = false;
  {
    std::lock_guard lock(state.mutex);
    auto& r = state.record;
    closed = r.closed;
    if (!closed) {
      replaced = std::exchange(r.job, job);
      r.child = *child;
      r.owned = true;
      r.port = port;
    }
  }
  if (replaced && replaced->real()) platform::close_job(*replaced);
  if (closed) {
    // Exit clean-up ran while this engine was starting: nobody else will end it.
    platform::close_job(job);
    platform::terminate_and_wait(*child);
    return fail(kShellClosing);
  }
  return wait_engine_healthy(port, timings.health_wait);
}

}  // namespace vexa
