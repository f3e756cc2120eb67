// A test's shell: WebKit's stand-in capture devices when VEXA_TEST_MOCK_CAPTURE is set, and the
// exit's bound from VEXA_TEST_EXIT_BOUND_MS, so a test can tell an exit that ended with WebKit's
// processes from one that met its bound, however slow the machine. Linked ahead of the
// framework library, whose release answers are then never pulled in.
#include <cstdlib>

#include "framework/test_seams.hpp"

namespace vexa::fw::detail {

bool use_mock_capture_devices() { return std::getenv("VEXA_TEST_MOCK_CAPTURE") != nullptr; }

std::optional<std::chrono::milliseconds> exit_bound_override() {
  const char* ms = std::getenv("VEXA_TEST_EXIT_BOUND_MS");
  if (!ms || !*ms) return std::nullopt;
  return std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
}

}  // namespace vexa::fw::detail
