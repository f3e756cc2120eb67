#include "lib/workspace.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/local_app_data.hpp"
#include "platform/paths.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEDriveRefusal = "The E: drive cannot be used as a Vexa Studio workspace";
constexpr std::string_view kPickedEDriveRefusal =
    "The E: drive cannot be used as a Vexa Studio workspace. Choose a folder on this computer's Documents drive.";

fs::path default_folder(const fs::path& profile) { return profile / "Documents" / "Vexa Studio" / "Projects"; }

// The file's exact bytes: "{", LF, two spaces, "path": <JSON string>, LF, "}".
std::string config_text(std::string_view path_text) {
  return "{\n  \"path\": " +
         nlohmann::json(std::string(path_text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n}";
}

// The folder named in workspace.json; none when the file is missing, unreadable, not UTF-8,
// not a JSON object, or holds no text `path`.
std::optional<std::string> saved_folder_text() {
  auto config = workspace_config_path();
  if (!config) return std::nullopt;
  auto bytes = platform::read_whole_file(*config);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("path");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A saved folder is kept unless it lies on drive E: or names something that is not a folder.
// An empty or relative text is dropped too: it would make the workspace depend on the
// program's current folder.
bool keep_saved(const std::string& text) {
  if (is_e_drive_path(text)) return false;
  if (!fs::path(text).is_absolute()) return false;
  auto status = platform::file_status(text);
  if (!status || !*status) return true;  // missing or unreachable: it is created below
  return (*status)->is_dir;
}

}  // namespace

std::string workspace_info_json(const WorkspaceInfo& info) {
  nlohmann::ordered_json j;
  j["path"] = info.path;
  j["name"] = info.name;
  j["source"] = info.source;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_e_drive_path(std::string_view path) {
  if (path.starts_with("\\\\?\\") || path.starts_with("//?/")) path.remove_prefix(4);
  return path.size() >= 2 && path[1] == ':' && (path[0] == 'E' || path[0] == 'e');
}

std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(1);
      continue;
    }
    if (last == ".." || last.empty()) return {};
    return last;
  }
  return {};
}

Result<fs::path> user_profile_dir() {
  auto dir = platform::profile_dir();
  if (!dir) return fail("USERPROFILE is not set");
  return *dir;
}

Result<fs::path> workspace_config_path() {
  auto dir = platform::local_app_data_dir();
  if (!dir) return fail("LOCALAPPDATA is not set");
  return *dir / "VexaStudio" / "workspace.json";
}

Result<WorkspaceInfo> prepare_workspace_folder(const fs::path& folder, std::string_view source) {
  std::string text = path_text(folder);
  if (is_e_drive_path(text)) return fail(std::string(kEDriveRefusal));
  if (auto made = platform::create_dir_all(folder); !made) {
    return fail("create workspace folder: " + made.error());
  }
  std::string name(last_component(text));
  if (name.empty()) name = "Projects";
  return WorkspaceInfo{.path = std::move(text), .name = std::move(name), .source = std::string(source), .folder = folder};
}

Result<void> save_workspace_config(std::string_view path_text) {
  auto config = workspace_config_path();
  if (!config) return fail(std::move(config.error()));
  if (auto made = platform::create_dir_all(config->parent_path()); !made) {
    return fail("create config dir: " + made.error());
  }
  const std::string text = config_text(path_text);
  // Every command rewrites the same choice; leaving an identical file alone spares a flush.
  if (platform::read_whole_file(*config) == text) return {};
  if (auto written = platform::replace_file(*config, text); !written) return fail("write config: " + written.error());
  return {};
}

Result<WorkspaceInfo> resolve_workspace_root() {
  auto profile = user_profile_dir();
  if (!profile) return fail(std::move(profile.error()));
  const fs::path fallback = default_folder(*profile);
  auto saved = saved_folder_text();
  auto info = saved && keep_saved(*saved) ? prepare_workspace_folder(*saved, "saved")
                                          : prepare_workspace_folder(fallback, "default");
  if (!info) return info;
  if (auto stored = save_workspace_config(info->path); !stored) return fail(std::move(stored.error()));
  return info;
}

Result<WorkspaceInfo> workspace_pick(const FolderPicker& pick) {
  auto profile = platform::profile_dir();
  const platform::FolderDialogOptions options{
      .title = "Choose a Vexa Studio workspace folder",
      .start_folder = profile ? *profile / "Documents" : fs::path("."),
  };
  auto chosen = pick(options);
  if (!chosen) return fail("cancelled");
  const std::string text = path_text(*chosen);
  if (is_e_drive_path(text)) return fail(std::string(kPickedEDriveRefusal));
  // A name that is not UTF-8 could not be saved and found again.
  if (text != chosen->native()) return fail("The chosen folder's path is not valid Unicode");
  auto info = prepare_workspace_folder(*chosen, "picked");
  if (!info) return info;
  if (auto stored = save_workspace_config(info->path); !stored) return fail(std::move(stored.error()));
  return info;
}

}  // namespace vexa
