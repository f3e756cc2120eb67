#pragma once
// One decoded copy of an asset table entry, shared by every media stream reading it and gone with
// the last one, and the registry that hands out one copy per entry. Internal to the framework.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/context.hpp"
#include "platform/thread.hpp"

namespace vexa::fw::detail {

// A thread of its own decodes the entry front to back; a read waits only for the bytes it asks
// for, so playback starts before a long entry is whole. Bytes below `ready` never change again.
class DecodedEntry {
 public:
  explicit DecodedEntry(std::uint64_t size);
  ~DecodedEntry();
  DecodedEntry(const DecodedEntry&) = delete;
  DecodedEntry& operator=(const DecodedEntry&) = delete;

  std::uint64_t size() const { return size_; }
  const char* data() const { return data_; }

  // Waits until [0, end) is decoded; false when it never will be.
  bool wait_for(std::uint64_t end);

  // Runs on the decoding thread; stops early once no stream holds the entry.
  static void decode(const std::weak_ptr<DecodedEntry>& weak, AssetBody& body);
  // No more bytes will come: wakes every reader waiting for them.
  void fail();

 private:
  std::uint64_t size_;
  char* data_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t ready_ = 0;  // written by the decoding thread alone, under the mutex
  bool failed_ = false;
};

// Entry key -> the copy that streams hold now. Thread-safe.
class DecodedEntries {
 public:
  explicit DecodedEntries(platform::ThreadStarter start_thread) : start_thread_(start_thread) {}

  // The copy of the entry `stream` opened, shared while any stream holds it, else a new one whose
  // decoding starts on a thread of its own. Never empty; a copy whose thread could not start
  // has failed (its reads answer so) and is not shared.
  std::shared_ptr<DecodedEntry> get(AssetStream stream);

 private:
  platform::ThreadStarter start_thread_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<DecodedEntry>, std::less<>> entries_;
};

}  // namespace vexa::fw::detail
