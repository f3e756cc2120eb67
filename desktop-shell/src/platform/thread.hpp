#pragma once
// Starting a thread as a call that can fail like any other, so the failure reaches the caller
// as an error and can be brought about in tests through the starter a caller is given.
#include <functional>

#include "common/result.hpp"

namespace vexa::platform {

// Runs `body` on a new detached thread. Fails with the system's error text when no thread can
// be created; `body` is then dropped without running.
Result<void> start_detached_thread(std::function<void()> body) noexcept;

using ThreadStarter = Result<void> (*)(std::function<void()> body);

}  // namespace vexa::platform
