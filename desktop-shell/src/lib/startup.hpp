#pragma once
// The program's entry: builds the configuration on its own 8 MiB thread, registers the engine
// record, the command handler and the setup step, and hands the main thread to the event loop.
#include "framework/app.hpp"

namespace vexa {

[[noreturn]] void run();

// Runs `build` on a thread with an 8 MiB stack and waits for it.
fw::Context build_context_on_thread();

Result<void> setup_hook(fw::AppHandle app);
void on_run_event(fw::AppHandle& app, fw::RunEvent event);

}  // namespace vexa
