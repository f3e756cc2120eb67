#include "repo_downloads/download_paths.hpp"

#include <system_error>

#include "platform/local_app_data.hpp"
#include "platform/open_folder.hpp"
#include "repo_downloads/catalog.hpp"

namespace vexa::repo {

namespace fs = std::filesystem;

Result<fs::path> addons_dir() {
  auto base = platform::local_app_data_dir();
  if (!base) return fail("no_localappdata");
  return *base / "Vexa Studio" / "addons";
}

Result<fs::path> download_folder(std::string_view id) {
  auto item = find_catalog_item(id);
  if (!item) return fail(item.error());
  auto addons = addons_dir();
  if (!addons) return fail(addons.error());
  return *addons / item->id;
}

bool folder_has_entries(const fs::path& path) noexcept {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  fs::directory_iterator it(path, ec);
  return !ec && it != fs::directory_iterator();
}

std::optional<fs::path> downloaded_copy(const CatalogItem& item) {
  auto addons = addons_dir();
  if (!addons) return std::nullopt;
  fs::path folder = *addons / item.id;
  if (!folder_has_entries(folder)) return std::nullopt;
  return folder;
}

Result<void> open_in_explorer(std::string_view id) {
  auto item = find_catalog_item(id);
  if (!item) return fail(item.error());
  std::optional<fs::path> folder = downloaded_copy(*item);
  if (!folder) folder = first_existing_detect_path(*item);
  if (!folder) return fail("not_found");
  std::error_code ec;
  if (!fs::is_directory(*folder, ec) && folder->has_parent_path()) folder = folder->parent_path();
  auto opened = platform::open_folder(*folder);
  if (!opened) return fail("open:" + opened.error());
  return {};
}

}  // namespace vexa::repo
