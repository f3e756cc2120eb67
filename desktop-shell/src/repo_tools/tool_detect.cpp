#include "repo_tools/tool_detect.hpp"

#include <algorithm>
#include <optional>

#include "repo_downloads/catalog.hpp"
#include "repo_downloads/download_paths.hpp"
#include "repo_tools/file_search.hpp"

namespace vexa::repo_tools {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool has_venv_component(const fs::path& p) {
  return std::ranges::any_of(p, [](const fs::path& part) { return part.native() == ".venv"; });
}

std::optional<fs::path> catt_python(const fs::path& folder) {
  // A "python" met outside a virtual environment is not searched past: the fallback decides.
  if (auto found = find_file_in_tree(folder, kCattPythonName, 4); found && has_venv_component(*found)) {
    return found;
  }
  fs::path fallback = folder / ".venv" / "bin" / kCattPythonName;
  if (is_file(fallback)) return fallback;
  return std::nullopt;
}

std::optional<fs::path> catt_model(const fs::path& folder) {
  if (auto found = find_file_in_tree(folder, kCattModelName, 4)) return found;
  fs::path fallback = folder / "models" / kCattModelName;
  if (is_file(fallback)) return fallback;
  return std::nullopt;
}

std::optional<CattCheckout> catt_in(const fs::path& folder) {
  auto python = catt_python(folder);
  if (!python) return std::nullopt;
  auto model = catt_model(folder);
  if (!model) return std::nullopt;
  auto tokenizer = find_file_in_tree(folder, "tashkeel_tokenizer.py", 3);
  if (!tokenizer) return std::nullopt;
  auto model_source = find_file_in_tree(folder, "eo_pl.py", 3);
  if (!model_source) return std::nullopt;
  fs::path root = tokenizer->has_parent_path()      ? tokenizer->parent_path()
                  : model_source->has_parent_path() ? model_source->parent_path()
                                                    : folder;
  return CattCheckout{.root = root, .python = *python, .model = *model};
}

}  // namespace

std::vector<fs::path> tool_folders(std::string_view id) {
  std::vector<fs::path> folders;
  auto item = repo::find_catalog_item(id);
  if (!item) return folders;
  if (auto detected = repo::first_existing_detect_path(*item)) {
    if (is_file(*detected) && detected->has_parent_path()) {
      folders.push_back(detected->parent_path());
    } else {
      folders.push_back(*detected);
    }
  }
  if (auto downloaded = repo::downloaded_copy(*item)) folders.push_back(*downloaded);
  return folders;
}

Result<CattCheckout> find_catt_checkout() {
  for (const auto& folder : tool_folders("catt")) {
    if (auto checkout = catt_in(folder)) return *checkout;
  }
  return fail(kMissing);
}

Result<fs::path> find_rhubarb_exe() {
  for (const auto& folder : tool_folders("rhubarb-lip-sync")) {
    if (is_file(folder) && folder.filename().native() == kRhubarbExeName) return folder;
    // Here the executable has no ".exe": the "rhubarb" folder of a source checkout is not it.
    if (auto found = find_file_in_tree(folder, kRhubarbExeName, 4, FolderMatch::refused)) return *found;
  }
  return fail(kMissing);
}

}  // namespace vexa::repo_tools
