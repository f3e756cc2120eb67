#pragma once
// What the build-time generators share: writing an output whole, C++ string literals and
// make-style depfile paths.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa::gen {

// Replaces the file whole (temporary file, then rename), so an interrupted build never leaves
// half an output behind.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// A C++ string literal holding exactly `s`; quotes, backslashes, control and non-ASCII bytes
// are escaped in octal, and every '?' too, so that no "??=" can read as a trigraph.
std::string c_string(std::string_view s);

// `s` as the inside of an assembler string (e.g. an .incbin path): quotes and backslashes
// escaped, control and non-ASCII bytes in octal. Put it in C++ source through c_string.
std::string asm_string(std::string_view s);

// The absolute path as a make-style depfile entry: spaces, '#', '\' and '$' escaped.
std::string dep_path(const std::filesystem::path& p);

}  // namespace vexa::gen
