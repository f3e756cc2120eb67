#include "common/command.hpp"

namespace vexa {

std::span<const CommandEntry> repo_download_commands() { return {}; }

}  // namespace vexa
