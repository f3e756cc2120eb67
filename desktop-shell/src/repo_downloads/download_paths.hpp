#pragma once
// Where downloaded repositories live, and opening an entry's folder in the file manager.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "repo_downloads/catalog.hpp"

namespace vexa::repo {

// The local application-data folder, then "Vexa Studio", then "addons"; nothing is created.
// Fails with "no_localappdata".
Result<std::filesystem::path> addons_dir();

// addons_dir joined with the entry's id. Fails with "unknown_repo" or "no_localappdata".
Result<std::filesystem::path> download_folder(std::string_view id);

// True when `path` is a folder (links followed) whose listing yields at least one entry.
// Any failure reads as false.
bool folder_has_entries(const std::filesystem::path& path) noexcept;

// The entry's download folder when it has entries; none otherwise, or without an addons_dir.
std::optional<std::filesystem::path> downloaded_copy(const CatalogItem& item);

// Opens the entry's downloaded copy, else its detect path (a file's parent folder), in the
// file manager without waiting for it. Fails with "unknown_repo", "not_found" or "open:{}".
Result<void> open_in_explorer(std::string_view id);

}  // namespace vexa::repo
