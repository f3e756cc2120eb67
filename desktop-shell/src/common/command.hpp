#pragma once
// One page command as the dispatcher sees it: a name and a plain function over its arguments.
// Each feature folder exposes its commands as a span of entries; the dispatcher joins them.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/args.hpp"
#include "common/result.hpp"

namespace vexa {

struct EngineState;
namespace ai { struct ProviderHosts; }
namespace repo { struct CodeHostingHosts; }

// What a command may reach besides its arguments. Null host tables mean the public defaults;
// tests point them at loopback servers.
struct ShellContext {
  EngineState* engine = nullptr;
  // Commands run beside the window's main loop; work that needs it (a dialog) goes through here
  // and is waited for. False: the shell is ending and the work did not run. Empty: run in place.
  std::function<bool(const std::function<void()>&)> on_main;
  const ai::ProviderHosts* ai_hosts = nullptr;
  const repo::CodeHostingHosts* code_hosts = nullptr;
};

// The success answer is JSON text ("null" for commands without a value).
using Reply = Result<std::string>;

struct CommandEntry {
  std::string_view name;
  Reply (*run)(Args& args, ShellContext& ctx);
};

// Per feature folder; each returns that folder's commands (empty until the folder has any).
std::span<const CommandEntry> engine_commands();
std::span<const CommandEntry> workspace_commands();
std::span<const CommandEntry> export_commands();
std::span<const CommandEntry> ai_commands();
std::span<const CommandEntry> site_account_commands();
std::span<const CommandEntry> repo_download_commands();
std::span<const CommandEntry> repo_tool_commands();

}  // namespace vexa
