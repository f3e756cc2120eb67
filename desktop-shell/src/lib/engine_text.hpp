#pragma once
// Environment values, as the engine code reads them.
#include <optional>
#include <string>

namespace vexa {

// The variable's value when it is set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace vexa
