#pragma once
// The few things a test's shell may change. The release answers are in test_seams.cpp; a test's
// shell links its own definitions of these functions ahead of the library
// (tests/support/shell_seams.cpp), so the library's are never pulled in and a shipped shell
// cannot be switched by its environment. Internal to the framework.
#include <chrono>
#include <optional>

namespace vexa::fw::detail {

// WebKit's stand-in camera and microphone, for machines without devices.
bool use_mock_capture_devices();

// A bound of its own for the exit's wait on the pages and WebKit's processes (kPageExitBound
// when none).
std::optional<std::chrono::milliseconds> exit_bound_override();

}  // namespace vexa::fw::detail
