#include "common/command.hpp"

namespace vexa {

std::span<const CommandEntry> ai_commands() { return {}; }

}  // namespace vexa
