#pragma once
// Hints for large buffers that are filled once (a file's Base64 text): backing them with huge
// pages turns thousands of page faults into a few.
#include <cstddef>

namespace vexa::platform {

// Best effort; ignored where unsupported.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace vexa::platform
