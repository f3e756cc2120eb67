#pragma once
// The ZIP reader turns a NUL inside an entry name into a blank, which would hide a crafted
// name. This reads the central directory's raw names itself, so they can be checked against
// what the reader shows.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexa::repo {

struct RawEntryName {
  std::string stored;                  // the name field's bytes
  std::optional<std::string> unicode;  // from an Info-ZIP Unicode Path field that matches it
};

// The raw names of the central directory, in directory order. None when the archive can be read
// two ways, since which way the ZIP reader took is not known here: when no end record in its
// tail describes a readable directory, two of them describe different ones, one's entry counts
// disagree, one's directory is another where it stands than at its offset, or the last record
// (which readers that search from the end take) is not one that describes the directory.
std::optional<std::vector<RawEntryName>> raw_entry_names(const std::filesystem::path& archive);

}  // namespace vexa::repo
