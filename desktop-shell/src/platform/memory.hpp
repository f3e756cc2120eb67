#pragma once
// Hints for large buffers that are filled once (a file's Base64 text): backing them with huge
// pages turns thousands of page faults into a few.
#include <cstddef>

namespace vexa::platform {

// Best effort; ignored where unsupported.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// Drops this process's pages of a read-only mapping of a file (the executable's embedded data)
// that will not be read again soon: the whole pages within the range leave the resident set; a
// later read maps them in again from the file. Never for memory that was written.
void release_file_pages(const void* data, std::size_t size) noexcept;
// Whether `data` lies in the executable or a library loaded from a file (not the heap).
bool in_loaded_image(const void* data) noexcept;

}  // namespace vexa::platform
