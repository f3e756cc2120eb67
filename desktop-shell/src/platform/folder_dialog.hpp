#pragma once
// The system's folder picker, modal over the application's window. GTK main thread only.
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::platform {

struct FolderDialogOptions {
  std::string title;
  std::filesystem::path start_folder;  // used when it exists; otherwise the dialog decides
};

// The chosen folder; none when the dialog was closed without a choice or could not be shown.
std::optional<std::filesystem::path> pick_folder(const FolderDialogOptions& options);

}  // namespace vexa::platform
