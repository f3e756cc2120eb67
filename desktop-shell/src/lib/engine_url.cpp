#include <nlohmann/json.hpp>

#include "common/command.hpp"
#include "lib/engine_state.hpp"

namespace vexa {
namespace {

Reply engine_url(Args&, ShellContext& ctx) {
  return nlohmann::json(engine_base_url(*ctx.engine)).dump();
}

constexpr CommandEntry kCommands[] = {{"engine_url", engine_url}};

}  // namespace

std::span<const CommandEntry> engine_commands() { return kCommands; }

}  // namespace vexa
