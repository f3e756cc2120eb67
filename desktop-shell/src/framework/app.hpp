#pragma once
// The web-view application framework: builder, managed state, the window "main", the "vexa"
// asset scheme, the guarded bridge and run events. This header and the other framework headers
// are free of GTK and WebKit; only the framework's .cpp files include them.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "common/result.hpp"
#include "framework/context.hpp"

namespace vexa::fw {

enum class RunEvent { ready, exit_requested, exit };

class AppHandle;

// Handles one page command that passed the key and access checks. `args_json` is the argument
// object's text with kArgsPadding readable bytes after it. std::nullopt means "not handled":
// the bridge then rejects the call with "Command X not found". Runs on the framework's command
// thread, one call at a time in arrival order; GTK work goes through AppHandle::run_on_main.
using CommandHandler =
    std::function<std::optional<Result<std::string>>(std::string_view name, std::string_view args_json, AppHandle&)>;
using SetupHook = std::function<Result<void>(AppHandle)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;

namespace detail {
struct AppShared;
}

// A cheap, cloneable handle to the running application, usable from any thread. Window requests
// (script evaluation, show, focus) are posted to the main loop and carried out there in the order
// they were issued; the caller does not wait for them.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppShared> shared) : shared_(std::move(shared)) {}

  // The single managed value of type T. Looking up a type that was never registered is a
  // programming error and ends the process.
  template <class T>
  T& state() const {
    return *std::any_cast<std::shared_ptr<T>&>(state_slot(typeid(T)));
  }

  bool has_window(std::string_view label) const;
  void eval_script(std::string_view label, std::string script) const;
  // From now on `script` also runs at document start in every local document the window's top
  // frame loads (a reload, a page loaded again after its process ended), as the bridge does.
  void add_start_script(std::string_view label, std::string script) const;
  void show(std::string_view label) const;
  void set_focus(std::string_view label) const;
  // Asks the loop to end as if the user had closed the window (exit request, then exit).
  void request_exit() const;
  // Runs `task` on the main loop and waits for it: GTK work (a dialog) from a command. On the
  // main thread it runs at once. False when the shell is ending and the task did not run.
  bool run_on_main(std::function<void()> task) const;

  const Context& context() const;

 private:
  std::any& state_slot(std::type_index type) const;
  std::shared_ptr<detail::AppShared> shared_;
};

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  template <class T>
  Builder& manage(T value) {
    add_state(typeid(T), std::any(std::make_shared<T>(std::move(value))));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // The key every bridge request must carry; tests read it to forge requests.
  const std::string& bridge_key() const;

  Result<App> build(Context context);

 private:
  void add_state(std::type_index type, std::any value);
  std::shared_ptr<detail::AppShared> shared_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppShared> shared) : shared_(std::move(shared)) {}
  AppHandle handle() const { return AppHandle(shared_); }
  // Creates the windows, calls the setup hook once and runs the main loop. Does not return:
  // the process ends when the loop does.
  [[noreturn]] void run(RunEventHandler on_event);

 private:
  std::shared_ptr<detail::AppShared> shared_;
};

}  // namespace vexa::fw
