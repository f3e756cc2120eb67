#pragma once
// State shared by the builder, the app, its handles and the GTK side. Internal to the framework.
#include <any>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>

#include "framework/app.hpp"

namespace vexa::fw::detail {

struct AppShared {
  std::map<std::type_index, std::any> states;
  CommandHandler handler;
  SetupHook setup;
  RunEventHandler on_event;
  std::string bridge_key;  // hex of 32 random bytes, new at every start
  Context context;
  bool built = false;

  // Window requests from any thread run on the main loop in the order issued.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
  bool loop_running = false;

  mutable std::mutex windows_mutex;
  std::set<std::string, std::less<>> window_labels;

  void post(std::function<void()> task);
};

// Implemented in the GTK side (window.cpp).
void schedule_drain(AppShared& shared);
[[noreturn]] void run_loop(const std::shared_ptr<AppShared>& shared);
void window_eval(std::string_view label, const std::string& script);
void window_add_start_script(std::string_view label, const std::string& script);
void window_show(std::string_view label);
void window_focus(std::string_view label);
void app_request_exit();

}  // namespace vexa::fw::detail
