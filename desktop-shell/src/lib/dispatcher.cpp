#include "lib/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "common/fatal.hpp"

namespace vexa {
namespace {

std::vector<CommandEntry> build_table() {
  std::vector<CommandEntry> table;
  for (auto part : {engine_commands(), workspace_commands(), export_commands(), ai_commands(),
                    site_account_commands(), repo_download_commands(), repo_tool_commands()}) {
    table.insert(table.end(), part.begin(), part.end());
  }
  return table;
}

}  // namespace

std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

std::optional<Reply> dispatch(std::string_view name, Args& args, ShellContext& ctx) noexcept {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == name; });
  if (it == table.end()) return std::nullopt;
  try {
    return it->run(args, ctx);
  } catch (const std::exception& e) {
    fatal(std::string("command ") + std::string(name) + " failed: " + e.what());
  } catch (...) {
    fatal(std::string("command ") + std::string(name) + " failed");
  }
}

}  // namespace vexa
