#include "common/command.hpp"

namespace vexa {

std::span<const CommandEntry> site_account_commands() { return {}; }

}  // namespace vexa
