#include "lib/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "common/fatal.hpp"
#include "lib/app_config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/engine_state.hpp"
#include "lib/engine_supervisor.hpp"

namespace vexa {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

std::optional<Reply> handle_command(std::string_view name, std::string_view args_json, fw::AppHandle& app) {
  Args args(name, args_json, Args::Padding::present);
  ShellContext ctx{.engine = &app.state<EngineState>(),
                   .on_main = [&app](const std::function<void()>& task) { return app.run_on_main(task); }};
  return dispatch(name, args, ctx);
}

void* config_thread_main(void* out) {
  pthread_setname_np(pthread_self(), "build-context");
  *static_cast<std::optional<fw::Context>*>(out) = generate_context();
  return nullptr;
}

}  // namespace

fw::Context build_context_on_thread() {
  std::optional<fw::Context> result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, config_thread_main, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  VEXA_EXPECT(result.has_value(), "the configuration thread produced no configuration");
  return std::move(*result);
}

Result<void> setup_hook(fw::AppHandle app) {
  try {
    std::thread([app]() mutable { start_engine(std::move(app)); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn the engine thread: ") + e.what());
  }
  return {};
}

void on_run_event(fw::AppHandle& app, fw::RunEvent event) {
  switch (event) {
    case fw::RunEvent::exit_requested:
    case fw::RunEvent::exit:
      stop_owned_engine(app.state<EngineState>());
      break;
    default:
      break;
  }
}

void run() {
  fw::Builder builder;
  builder.manage(EngineState{});
  builder.invoke_handler(handle_command);
  builder.setup(setup_hook);
  auto context = build_context_on_thread();
  auto app = builder.build(std::move(context));
  if (!app) fatal("error while building Vexa Studio: " + app.error());
  app->run(on_run_event);
}

}  // namespace vexa
