#include "common/command.hpp"

namespace vexa {

std::span<const CommandEntry> workspace_commands() { return {}; }

}  // namespace vexa
