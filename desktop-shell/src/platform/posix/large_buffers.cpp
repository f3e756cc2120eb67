#include "platform/large_buffers.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/memory.hpp"

namespace vexa::platform {
namespace {

using Clock = std::chrono::steady_clock;

// One parked buffer and the thread that frees it once it has been idle long enough.
class Parking {
 public:
  ~Parking() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
  }

  std::string take(std::size_t capacity) {
    std::unique_lock lock(mutex_);
    if (parked_ && buffer_.capacity() >= capacity) {
      parked_ = false;
      std::string out = std::move(buffer_);
      out.clear();
      return out;
    }
    lock.unlock();
    std::string out;
    out.reserve(capacity);
    advise_huge_pages(out.data(), out.capacity());
    return out;
  }

  void give_back(std::string buffer) noexcept {
    if (buffer.capacity() < kLargeBufferBytes) return;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (!parked_ || buffer_.capacity() < buffer.capacity()) {
      buffer_.swap(buffer);
      parked_ = true;
    }
    idle_since_ = Clock::now();
    if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
    lock.unlock();
    wake_.notify_all();
    free_buffer(std::move(buffer));  // whichever lost
  }

  std::size_t parked_bytes() noexcept {
    std::lock_guard lock(mutex_);
    return parked_ ? buffer_.capacity() : 0;
  }

  void release() noexcept {
    std::unique_lock lock(mutex_);
    release_locked(lock);
  }

 private:
  void reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!parked_) {
        wake_.wait(lock);
      } else if (Clock::now() < idle_since_ + kParkedIdle) {
        wake_.wait_until(lock, idle_since_ + kParkedIdle);
      } else {
        release_locked(lock);
      }
    }
  }

  void release_locked(std::unique_lock<std::mutex>& lock) noexcept {
    std::string freed;
    if (parked_) freed.swap(buffer_);
    parked_ = false;
    lock.unlock();
    free_buffer(std::move(freed));
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string buffer_;
  bool parked_ = false;
  bool stopping_ = false;
  Clock::time_point idle_since_;
  std::thread reaper_;
};

Parking& parking() {
  static Parking instance;
  return instance;
}

}  // namespace

std::string take_buffer(std::size_t capacity) {
  if (capacity < kLargeBufferBytes) {
    std::string out;
    out.reserve(capacity);
    return out;
  }
  return parking().take(capacity);
}

void give_back_buffer(std::string buffer) noexcept { parking().give_back(std::move(buffer)); }

void free_buffer(std::string buffer) noexcept {
  const bool large = buffer.capacity() >= kLargeBufferBytes;
  std::string().swap(buffer);
  // Blocks of other sizes freed meanwhile may sit in the heap; malloc_trim hands them back.
  if (large) malloc_trim(0);
}

std::size_t parked_buffer_bytes() noexcept { return parking().parked_bytes(); }

void release_parked_buffer() noexcept { parking().release(); }

void return_large_blocks_when_freed() noexcept {
  // glibc raises its mmap threshold as large blocks are freed, up to 32 MiB, and blocks below it
  // come from the allocating thread's arena. malloc_trim never shrinks the top of an arena other
  // than the main thread's, so a large request body read on the command thread (it grows 1, 2,
  // ..., 32 MiB while the length is unknown) stayed resident after its call. A fixed threshold
  // also keeps glibc's trim threshold at its default.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes));
}

}  // namespace vexa::platform
