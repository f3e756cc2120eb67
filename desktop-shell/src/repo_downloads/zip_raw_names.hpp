#pragma once
// The ZIP reader turns a NUL inside an entry name into a blank, which would hide a crafted
// name, and trusts records that other readers read otherwise. This reads the archive's records
// itself, so its names can be checked against what the reader shows.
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
// disagree, one's directory is another where it stands than at its offset, its ZIP64 locator
// names a record that is not the one just before it, or the last record (which readers that
// search from the end take) is not one that describes the directory; when an entry's Unicode
// Path fields, in the directory or in its local header, are ones readers take differently: two
// of them, one on a name flagged UTF-8, one of a version other than 1; and when an entry's local
// header is missing or disagrees with its directory record, or entries share bytes with each
// other or the directory (zip_layout.hpp).
std::optional<std::vector<RawEntryName>> raw_entry_names(const std::filesystem::path& archive);

}  // namespace vexa::repo
