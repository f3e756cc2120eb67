#pragma once
// The thread the page's commands run on: one job at a time, in the order they were queued, so a
// slow command holds back later commands but never the window's main loop. Internal to the
// framework; free of GTK.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vexa::fw::detail {

class CommandQueue {
 public:
  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;
  // Lets the running job end, drops the waiting ones (without their `dropped`) and joins the
  // thread.
  ~CommandQueue();

  // Runs `job` on the command thread after every job queued before it. The thread starts with
  // the first job. Once the shell exits (shutdown_requested), a waiting job is dropped unrun and
  // `dropped` is called instead, on the thread that drops it.
  void push(std::function<void()> job, std::function<void()> dropped);

  // Drops every waiting job now (the running one goes on), calling their `dropped` here.
  void drop_waiting();

  // Waits until no job runs and none waits to run, or until `deadline`; false at the deadline.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;
  };
  void run();
  // Takes the waiting jobs out (under the lock) and calls their `dropped` after releasing it.
  void drop(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vexa::fw::detail
