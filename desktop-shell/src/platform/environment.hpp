#pragma once
// The environment of the processes the shell starts. A value the shell sets in its own
// environment only for the helper processes a library starts from it (WebKit's) stays out of
// the processes the shell starts itself: they get the environment as it was without it.
#include <string>
#include <vector>

namespace vexa::platform {

// Sets `name` to `value` in this process's environment, remembering the value it had (or that
// it had none). Call it while no other thread runs: the environment is not thread-safe.
void set_for_library_helpers(const std::string& name, const std::string& value);

// The environment for a process the shell starts, as "NAME=value" entries: the shell's own,
// with the values set above back as they were.
std::vector<std::string> child_environment();

}  // namespace vexa::platform
