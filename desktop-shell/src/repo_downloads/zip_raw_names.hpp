#pragma once
// The ZIP reader turns a NUL inside an entry name into a blank, which would hide a crafted
// name. This reads the central directory's raw names to find such entries.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vexa::repo {

// Per central-directory entry, in order: whether its raw name holds a NUL byte. Empty when the
// directory cannot be read here (the ZIP reader then reports its own fault).
std::vector<bool> raw_names_with_nul(const std::filesystem::path& archive);

}  // namespace vexa::repo
