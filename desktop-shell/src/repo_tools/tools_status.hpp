#pragma once
// Which of the five local tools are present, and opening a tool's folder.
#include <string_view>

#include "common/command.hpp"

namespace vexa::repo_tools {

// The JSON array of {id, feature, ready, code[, path]} for the five tools, in fixed order.
std::string repo_tools_list();
// Opens the tool's folder exactly as the repository downloads do; answers null.
Reply repo_tools_open(std::string_view id);

}  // namespace vexa::repo_tools
