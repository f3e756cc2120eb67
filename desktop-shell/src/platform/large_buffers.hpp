#pragma once
// Buffers of a megabyte and more: request bodies, files read back as Base64 text. Faulting in
// fresh pages costs more than filling them (an 89 MB reply spends about three times as long in
// page faults as in reading and encoding), yet a buffer kept for ever holds memory the program
// may never use again. So the large buffer given back last is parked for a short idle period,
// where the next large call reuses it, and is then freed and the freed memory handed back to the
// system. Thread-safe.
#include <chrono>
#include <cstddef>
#include <string>

namespace vexa::platform {

// From this capacity on a buffer is large.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{1} << 20;
// How long a parked buffer waits for its next use.
inline constexpr std::chrono::milliseconds kParkedIdle{2000};

// An empty string with room for at least `capacity` bytes: the parked buffer when it is large
// enough, else a fresh one (backed by huge pages where the system allows it).
std::string take_buffer(std::size_t capacity);

// A large buffer is parked, unless a larger one already is; anything else is freed now.
void give_back_buffer(std::string buffer) noexcept;

// Frees a buffer now and hands the freed memory back to the system.
void free_buffer(std::string buffer) noexcept;

// What is parked now, in bytes of capacity.
std::size_t parked_buffer_bytes() noexcept;

// Frees the parked buffer at once and returns free memory to the system; the idle timer does
// this by itself.
void release_parked_buffer() noexcept;

// From now on every allocation of kLargeBufferBytes and more gets pages of its own, which go
// back to the system when it is freed. Call it once, before other threads start.
void return_large_blocks_when_freed() noexcept;

}  // namespace vexa::platform
