#pragma once
// The diacritisation helper script "catt_tashkeel_cli.py", built into the program from the
// file of that name beside this header.
#include <string_view>

namespace vexa::repo_tools {

inline constexpr char kTashkeelHelperName[] = "catt_tashkeel_cli.py";

std::string_view tashkeel_helper_script();

}  // namespace vexa::repo_tools
