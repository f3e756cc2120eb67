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

// A top-level asm statement that places the file's bytes in `section`, aligned to `align`,
// under the hidden object symbol `symbol`: the file comes in through the assembler, not as a C
// array. Ends with ";\n".
std::string embed_file_asm(std::string_view section, int align, std::string_view symbol,
                           const std::filesystem::path& file);

// The absolute path as a make-style depfile entry: spaces, '#', '\' and '$' escaped.
std::string dep_path(const std::filesystem::path& p);

}  // namespace vexa::gen
