#pragma once
// What both tool runs share: the runtime folder beside the add-ons folder, running a started
// tool under a deadline, and the page's refusal reply.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "platform/tool_process.hpp"

namespace vexa::repo_tools {

using platform::ToolOutput;

// "runtime" beside the add-ons folder, created with its parents when missing.
// Fails with "no_localappdata" or the system's error text.
Result<std::filesystem::path> runtime_dir();

// The tool's output once it has ended; "timeout" (the tool's whole process group is ended)
// or the system's error text otherwise.
Result<ToolOutput> run_tool_with_deadline(platform::ToolProcess process,
                                          std::chrono::milliseconds limit,
                                          std::chrono::milliseconds interval = std::chrono::milliseconds(50));

// {"ok":false,"code":<code>}: a refusal the page shows, not an error.
std::string refusal(std::string code);

}  // namespace vexa::repo_tools
