#pragma once
// Text rules shared by the tool commands: Unicode white space and code-point counts.
#include <cstddef>
#include <string_view>

namespace vexa::repo_tools {

// Both ends stripped of Unicode White_Space. `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);
std::size_t count_code_points(std::string_view text);

}  // namespace vexa::repo_tools
