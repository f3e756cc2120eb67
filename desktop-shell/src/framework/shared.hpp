#pragma once
// State shared by the builder, the app, its handles and the GTK side. Internal to the framework.
#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <typeindex>

#include "framework/app.hpp"
#include "framework/command_queue.hpp"

namespace vexa::fw::detail {

// A step another thread hands to the main loop and waits for.
struct MainHop {
  enum class State { waiting, done, dropped };
  std::function<void()> task;
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::waiting;
};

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

  // The page's commands run here, one after another.
  CommandQueue commands;
  std::thread::id main_thread;  // set before the first command
  // Steps handed to the main loop and not started yet, in the order handed over (under
  // queue_mutex). Once the loop is about to end for good, none is started any more.
  std::deque<std::shared_ptr<MainHop>> hops_to_start;
  bool main_closed = false;

  void post(std::function<void()> task);
  // Runs `task` on the main loop and waits for it (at once on the main thread). False when the
  // shell is ending and the task was not run.
  bool run_on_main(std::function<void()> task);
  // No step starts on the main loop any more; waiters of the ones not started are released.
  void close_main();
};

// Implemented in the GTK side (window.cpp).
void schedule_drain(AppShared& shared);
void schedule_hop(AppShared& shared);
[[noreturn]] void run_loop(const std::shared_ptr<AppShared>& shared);
void window_eval(std::string_view label, const std::string& script);
void window_add_start_script(std::string_view label, const std::string& script);
void window_show(std::string_view label);
void window_focus(std::string_view label);
void app_request_exit();

}  // namespace vexa::fw::detail
