#include "common/command.hpp"

namespace vexa {

std::span<const CommandEntry> repo_tool_commands() { return {}; }

}  // namespace vexa
