#include "common/command.hpp"

namespace vexa {

std::span<const CommandEntry> export_commands() { return {}; }

}  // namespace vexa
