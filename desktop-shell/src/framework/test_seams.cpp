#include "framework/test_seams.hpp"

namespace vexa::fw::detail {

bool use_mock_capture_devices() { return false; }

std::optional<std::chrono::milliseconds> exit_bound_override() { return std::nullopt; }

}  // namespace vexa::fw::detail
