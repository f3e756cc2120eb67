#include "framework/command_queue.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

#include "common/fatal.hpp"
#include "common/shutdown.hpp"

namespace vexa::fw::detail {

CommandQueue::~CommandQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CommandQueue::push(std::function<void()> job, std::function<void()> dropped) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(job), std::move(dropped)});
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        fatal(std::string("unable to start the command thread: ") + e.what());
      }
    }
  }
  wake_.notify_one();
}

void CommandQueue::drop_waiting() {
  std::unique_lock lock(mutex_);
  drop(lock);
}

void CommandQueue::drop(std::unique_lock<std::mutex>& lock) {
  std::deque<Job> waiting = std::exchange(jobs_, {});
  if (!busy_) idle_.notify_all();
  lock.unlock();
  for (Job& job : waiting) {
    job.run = nullptr;
    job.dropped();
  }
  waiting.clear();
  lock.lock();
}

bool CommandQueue::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return !busy_ && jobs_.empty(); });
}

void CommandQueue::run() {
  pthread_setname_np(pthread_self(), "commands");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) break;
    if (shutdown_requested()) {
      // Nobody reads an answer any more; the job that runs now is the only one waited for.
      drop(lock);
      continue;
    }
    std::function<void()> job = std::move(jobs_.front().run);
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes before the queue counts as idle
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace vexa::fw::detail
