#include "common/shutdown.hpp"

#include <atomic>

namespace vexa {
namespace {

std::atomic<bool> g_shutdown{false};

}  // namespace

void request_shutdown() noexcept { g_shutdown.store(true, std::memory_order_release); }

bool shutdown_requested() noexcept { return g_shutdown.load(std::memory_order_acquire); }

}  // namespace vexa
