#pragma once
// The workspace folder: where the page keeps its projects. The saved choice in workspace.json is
// the only state; every command resolves the folder anew.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/folder_dialog.hpp"

namespace vexa {

struct WorkspaceInfo {
  std::string path;    // as text, not canonicalised
  std::string name;    // last component, "Projects" when there is none
  std::string source;  // "saved", "default" or "picked"
  std::filesystem::path folder;  // the folder itself (the bytes `path` was made from)
};

// {"path","name","source"} in that order.
std::string workspace_info_json(const WorkspaceInfo& info);

// Drive E: by text alone: after an optional "\\?\" or "//?/", a first character E or e and ":".
bool is_e_drive_path(std::string_view path);

Result<std::filesystem::path> user_profile_dir();
Result<std::filesystem::path> workspace_config_path();
Result<WorkspaceInfo> prepare_workspace_folder(const std::filesystem::path& folder, std::string_view source);
Result<void> save_workspace_config(std::string_view path_text);
Result<WorkspaceInfo> resolve_workspace_root();

// The folder dialog is a parameter so that tests can stand in for the user.
using FolderPicker = std::function<std::optional<std::filesystem::path>(const platform::FolderDialogOptions&)>;
Result<WorkspaceInfo> workspace_pick(const FolderPicker& pick);

// The last component of a path ("" for none: a root, "..", an empty path).
std::string_view last_component(std::string_view path);

}  // namespace vexa
