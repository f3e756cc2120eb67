#pragma once
// Extracts a downloaded repository archive, dropping its top folder. Every entry name is
// checked before anything is written (a refused archive leaves the folder as it was), as are
// the archive's records, which must mean one set of files to every common reader, with no two
// entries on one path. Files are created relative to the extraction folder without following
// links, so no archive can write outside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::repo {

struct EntryPath {
  std::vector<std::string_view> parts;  // below the top folder; empty: the entry is skipped
  bool folder = false;
};

// "zip_path" for a name with a drive, a root, a "." or ".." component (either separator).
Result<EntryPath> entry_path(std::string_view name);

// Errors: "open_zip:{}", "zip:{}", "zip_path", "mkdir:{}", "write:{}". `dest` must exist.
Result<void> extract_dropping_top(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace vexa::repo
