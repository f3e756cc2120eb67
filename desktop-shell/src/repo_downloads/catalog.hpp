#pragma once
// The built-in catalogue of tool repositories: embedded JSON, parsed once on first use and
// read-only afterwards.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::repo {

struct CatalogItem {
  std::string id;
  std::string name;
  std::string nameAr;
  std::string blurb;
  std::string blurbAr;
  std::string kind;  // "repo" or "addon"; copied into replies, never acted on
  std::string owner;
  std::string repo;
  std::vector<std::string> detectPaths;  // absolute, tried in order
};

struct CatalogFile {
  std::vector<CatalogItem> items;  // the order of every list reply
};

// The strict reader: top-level "items" only; each entry holds the nine keys exactly once
// (unknown keys skipped). The error is the reader's description of the fault.
Result<CatalogFile> parse_catalog(std::string_view text);

// The embedded text, as built into the program.
std::string_view embedded_catalog_text();

// The process-wide catalogue; the first call parses it (a failure ends the process).
// Safe from any thread.
const CatalogFile& load_catalog();

// A copy of the first item whose id equals `id` byte for byte, or "unknown_repo".
Result<CatalogItem> find_catalog_item(std::string_view id);

// The first detect path that names an existing file or folder (links followed), if any.
std::optional<std::filesystem::path> first_existing_detect_path(const CatalogItem& item);

}  // namespace vexa::repo
