#include "platform/memory.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>

namespace vexa::platform {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end <= begin) return;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void release_file_pages(const void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end <= begin) return;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool in_loaded_image(const void* data) noexcept {
  Dl_info info{};
  return dladdr(data, &info) != 0 && info.dli_fname != nullptr;
}

}  // namespace vexa::platform
