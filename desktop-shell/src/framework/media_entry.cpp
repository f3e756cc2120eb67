#include "framework/media_entry.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <span>

#include "platform/memory.hpp"

namespace vexa::fw::detail {
namespace {

constexpr std::size_t kDecodeStep = 1u << 20;

}  // namespace

DecodedEntry::DecodedEntry(std::uint64_t size) : size_(size) {
  if (size_ == 0) return;
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    failed_ = true;
    return;
  }
  data_ = static_cast<char*>(p);
  platform::advise_huge_pages(data_, size_);
}

DecodedEntry::~DecodedEntry() {
  if (data_) ::munmap(data_, size_);
}

void DecodedEntry::decode(const std::weak_ptr<DecodedEntry>& weak, AssetBody& body) {
  for (;;) {
    // Held for one step only: the last stream to go ends the decoding at the next one.
    const auto self = weak.lock();
    if (!self) return;
    std::uint64_t done;
    {
      std::lock_guard lock(self->mutex_);
      if (self->failed_ || self->ready_ == self->size_) return;
      done = self->ready_;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kDecodeStep, self->size_ - done));
    auto n = body.read({self->data_ + done, want});
    std::lock_guard lock(self->mutex_);
    if (!n || *n == 0) self->failed_ = true;  // damaged, or shorter than its recorded size
    else self->ready_ = done + *n;
    self->changed_.notify_all();
  }
}

void DecodedEntry::fail() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  changed_.notify_all();
}

bool DecodedEntry::wait_for(std::uint64_t end) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ >= end || failed_; });
  return ready_ >= end;
}

std::shared_ptr<DecodedEntry> DecodedEntries::get(AssetStream stream) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const auto& item) { return item.second.expired(); });
  auto it = entries_.find(stream.key);
  // The last holder can let go between any check and this: only a copy locked here is handed out.
  if (it != entries_.end()) {
    if (auto held = it->second.lock()) return held;
  }
  auto entry = std::make_shared<DecodedEntry>(stream.size);
  std::shared_ptr<AssetBody> body(std::move(stream.body));
  auto started = start_thread_([weak = std::weak_ptr(entry), body] { DecodedEntry::decode(weak, *body); });
  if (!started) {
    entry->fail();
    return entry;
  }
  if (it != entries_.end()) it->second = entry;
  else entries_.emplace(std::string(stream.key), entry);
  return entry;
}

}  // namespace vexa::fw::detail
