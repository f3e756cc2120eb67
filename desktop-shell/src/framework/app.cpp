/*
 * Carries work between threads and validates the configuration before the application runs. Handle
 * methods copy their arguments into closures and post them, so window work runs later on the main
 * loop in posting order. run_on_main blocks its caller until the main loop runs the task or drops
 * it, and close_main makes every later hop fail at once. The builder makes the bridge key,
 * collects managed state (only before build) and turns a complete configuration into an App.
 */
#include "framework/app.hpp"

#include <cstdio>

#include "common/fatal.hpp"
#include "framework/random_hex.hpp"
#include "framework/shared.hpp"

namespace vexa::fw {
namespace detail {

void AppShared::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(task));
    // A drain is scheduled only while the loop runs and none is pending; a task posted before the
    // loop starts just waits in the queue.
    if (loop_running && !drain_scheduled) {
      drain_scheduled = true;
      schedule = true;
    }
  }
  // Scheduled after the lock is released, so schedule_drain never runs while queue_mutex is held.
  if (schedule) schedule_drain(*this);
}

bool AppShared::run_on_main(std::function<void()> task) {
  // On the main thread the task runs inline; queueing it and waiting would block the very loop
  // that has to run it.
  if (std::this_thread::get_id() == main_thread) {
    task();
    return true;
  }
  auto hop = std::make_shared<MainHop>();
  hop->task = std::move(task);
  {
    std::lock_guard lock(queue_mutex);
    // Checked under the mutex close_main takes, so a hop is either refused here or listed before
    // close_main drops it, and never left waiting forever.
    if (main_closed) return false;
    hops_to_start.push_back(hop);
  }
  schedule_hop(*this);
  std::unique_lock lock(hop->mutex);
  // The predicate guards against spurious wakeups; dropped means close_main released the hop
  // before it ran.
  hop->changed.wait(lock, [&] { return hop->state == MainHop::State::done || hop->state == MainHop::State::dropped; });
  return hop->state == MainHop::State::done;
}

void AppShared::close_main() {
  std::lock_guard lock(queue_mutex);
  main_closed = true;
  // Called on the main loop, so no step is between leaving this list and starting to run.
  for (const auto& hop : hops_to_start) {
    std::lock_guard hop_lock(hop->mutex);
    hop->state = MainHop::State::dropped;
    hop->changed.notify_all();
  }
  hops_to_start.clear();
}

}  // namespace detail

std::any& AppHandle::state_slot(std::type_index type) const {
  auto it = shared_->states.find(type);
  // An unregistered type is a programming error, so the process ends instead of returning an empty
  // slot.
  if (it == shared_->states.end()) fatal(std::string("state not managed: ") + type.name());
  return it->second;
}

bool AppHandle::has_window(std::string_view label) const {
  std::lock_guard lock(shared_->windows_mutex);
  return shared_->window_labels.contains(label);
}

void AppHandle::eval_script(std::string_view label, std::string script) const {
  shared_->post([label = std::string(label), script = std::move(script)] { detail::window_eval(label, script); });
}

void AppHandle::add_start_script(std::string_view label, std::string script) const {
  shared_->post([label = std::string(label), script = std::move(script)] { detail::window_add_start_script(label, script); });
}

void AppHandle::show(std::string_view label) const {
  shared_->post([label = std::string(label)] { detail::window_show(label); });
}

void AppHandle::set_focus(std::string_view label) const {
  shared_->post([label = std::string(label)] { detail::window_focus(label); });
}

bool AppHandle::run_on_main(std::function<void()> task) const { return shared_->run_on_main(std::move(task)); }

void AppHandle::request_exit() const {
  shared_->post([] { detail::app_request_exit(); });
}

const Context& AppHandle::context() const { return shared_->context; }

// Each builder makes its own key once, so the key is fixed before any window or script can use it.
Builder::Builder() : shared_(std::make_shared<detail::AppShared>()) { shared_->bridge_key = detail::random_hex<32>("the bridge key"); }
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

void Builder::add_state(std::type_index type, std::any value) {
  // The flag is set by build, so this catches manage calls made after build.
  VEXA_EXPECT(!shared_->built, "state added after the application was built");
  shared_->states.insert_or_assign(type, std::move(value));
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  shared_->handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  shared_->setup = std::move(hook);
  return *this;
}

const std::string& Builder::bridge_key() const { return shared_->bridge_key; }

Result<App> Builder::build(Context context) {
  if (context.windows.empty()) return fail("the configuration declares no window");
  if (!context.access) return fail("the configuration has no access table");
  // Only the development build, which serves its page from elsewhere, may run without an asset
  // provider.
  if (!context.dev && !context.assets) return fail("the configuration has no asset provider");
  shared_->context = context;
  shared_->built = true;
  return App(shared_);
}

void App::run(RunEventHandler on_event) {
  shared_->on_event = std::move(on_event);
  detail::run_loop(shared_);
}

}  // namespace vexa::fw
