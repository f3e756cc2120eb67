// Large buffers are given back after a peak; small request bodies are pooled and wiped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../support/peak_memory.hpp"
#include "framework/body_buffer.hpp"
#include "platform/large_buffers.hpp"

namespace vexa {
namespace {

using platform::give_back_buffer;
using platform::parked_buffer_bytes;
using platform::release_parked_buffer;
using platform::take_buffer;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Resident bytes; a test that cannot read them fails rather than comparing zeros.
std::size_t resident_bytes() {
  const std::size_t bytes = test::resident_bytes();
  if (bytes == 0) ADD_FAILURE() << "no Rss line";
  return bytes;
}

// Under ASan freed memory sits in its quarantine, so resident size says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSystemAllocator = false;
#else
constexpr bool kSystemAllocator = true;
#endif

std::string filled(std::size_t size) {
  std::string s = take_buffer(size);
  s.resize(size);
  std::memset(s.data(), 'x', s.size());
  return s;
}

class LargeBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::return_large_blocks_when_freed();  // as the shell does at its start
    release_parked_buffer();
  }
  void TearDown() override { release_parked_buffer(); }
};

TEST_F(LargeBuffers, AParkedBufferIsReusedOnlyByLargeCallsItFits) {
  std::string big = filled(64 * kMiB);
  const char* storage = big.data();
  give_back_buffer(std::move(big));
  EXPECT_GE(parked_buffer_bytes(), 64 * kMiB);

  // Small buffers never take it and are never parked.
  std::string small = take_buffer(4096);
  EXPECT_LT(small.capacity(), platform::kLargeBufferBytes);
  give_back_buffer(std::move(small));
  EXPECT_GE(parked_buffer_bytes(), 64 * kMiB);

  // Larger than what is parked: a fresh one, the parked one stays.
  std::string larger = take_buffer(65 * kMiB);
  EXPECT_NE(larger.data(), storage);
  EXPECT_GE(parked_buffer_bytes(), 64 * kMiB);

  // Fits: the parked storage, handed out empty.
  std::string reused = take_buffer(2 * kMiB);
  EXPECT_EQ(reused.data(), storage);
  EXPECT_TRUE(reused.empty());
  EXPECT_EQ(parked_buffer_bytes(), 0u);

  // Of two given back, the larger stays parked.
  give_back_buffer(std::move(reused));
  give_back_buffer(std::move(larger));
  EXPECT_GE(parked_buffer_bytes(), 65 * kMiB);
  give_back_buffer(filled(3 * kMiB));
  EXPECT_GE(parked_buffer_bytes(), 65 * kMiB);
}

TEST_F(LargeBuffers, AParkedBufferIsFreedAfterTheIdlePeriod) {
  const std::size_t before = resident_bytes();
  give_back_buffer(filled(96 * kMiB));
  EXPECT_GE(parked_buffer_bytes(), 96 * kMiB);
  if (kSystemAllocator) {
    EXPECT_GT(resident_bytes(), before + 90 * kMiB);
  }

  // The idle timer frees it by itself; the wait is only a bound for a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + platform::kParkedIdle + std::chrono::seconds(20);
  while (parked_buffer_bytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(parked_buffer_bytes(), 0u);
  if (kSystemAllocator) {
    EXPECT_LT(resident_bytes(), before + 8 * kMiB);
  }
}

TEST_F(LargeBuffers, ReleasingGivesMemoryBackAtOnceWhateverTheSize) {
  const std::size_t before = resident_bytes();
  // Below glibc's largest mmap threshold too, where freed memory would otherwise stay in the heap.
  for (std::size_t size : {2 * kMiB, 24 * kMiB, 200 * kMiB}) {
    give_back_buffer(filled(size));
    EXPECT_GE(parked_buffer_bytes(), size);
    release_parked_buffer();
    EXPECT_EQ(parked_buffer_bytes(), 0u);
    if (kSystemAllocator) {
      EXPECT_LT(resident_bytes(), before + 8 * kMiB) << size;
    }
  }
}

using fw::detail::BodyBuffer;

class BodyBuffers : public LargeBuffers {};

TEST_F(BodyBuffers, SmallBodiesArePooledAndWiped) {
  const char* storage = nullptr;
  {
    BodyBuffer body;
    body.resize(4096);
    std::memset(body.get().data(), 's', 100);  // a provider key, say
    body.set_used(100);
    storage = body.get().data();
  }
  BodyBuffer next;
  EXPECT_EQ(next.get().data(), storage);
  EXPECT_EQ(next.get().substr(0, 100), std::string(100, '\0'));
}

// Grows `body` to 64 MiB as a body of unknown length is read, checking that what was read stays.
void read_64_mib(BodyBuffer& body) {
  body.resize(64 * 1024);
  std::memset(body.get().data(), 'a', body.get().size());
  for (std::size_t size = 128 * 1024; size <= 64 * kMiB; size *= 2) {
    const std::size_t old = body.get().size();
    body.resize(size);
    ASSERT_EQ(body.get().size(), size);
    ASSERT_EQ(body.get().find_first_not_of('a'), old) << size;
    std::memset(body.get().data() + old, 'a', size - old);
  }
  body.set_used(64 * kMiB);
}

TEST_F(BodyBuffers, ALargeBodyIsGivenBackNotPooled) {
  const std::size_t before = resident_bytes();
  {
    BodyBuffer body;
    read_64_mib(body);
    // The buffers it outgrew are freed already, not parked beside it.
    if (kSystemAllocator) {
      EXPECT_LT(resident_bytes(), before + 80 * kMiB);
    }
  }
  EXPECT_GE(parked_buffer_bytes(), 64 * kMiB);
  {
    BodyBuffer next;
    EXPECT_LT(next.get().capacity(), platform::kLargeBufferBytes);
  }
  release_parked_buffer();
  if (kSystemAllocator) {
    EXPECT_LT(resident_bytes(), before + 8 * kMiB);
  }
}

// Bodies are read on the command thread. From the second large body on, glibc would serve the
// steps it grows through from that thread's own arena, which malloc_trim does not shrink.
TEST_F(BodyBuffers, BodiesReadOnAnotherThreadAreGivenBackToo) {
  const std::size_t before = resident_bytes();
  std::thread([] {
    for (int body_number = 0; body_number < 3; ++body_number) {
      BodyBuffer body;
      read_64_mib(body);
    }
  }).join();
  release_parked_buffer();
  if (kSystemAllocator) {
    EXPECT_LT(resident_bytes(), before + 8 * kMiB);
  }
}

}  // namespace
}  // namespace vexa
