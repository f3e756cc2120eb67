#include "platform/folder_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace vexa::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

// The application's window the dialog belongs to: the active one, else the first one shown.
GtkWindow* owner_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* owner = nullptr;
  for (GList* it = toplevels; it; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window))) {
      continue;
    }
    if (gtk_window_is_active(window)) {
      owner = window;
      break;
    }
    if (!owner) owner = window;
  }
  g_list_free(toplevels);
  return owner;
}

}  // namespace

std::optional<std::filesystem::path> pick_folder(const FolderDialogOptions& options) {
  // Called on the GTK main thread; this only matters when nothing set GTK up.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  std::unique_ptr<GtkFileChooserNative, GObjectUnref> dialog(gtk_file_chooser_native_new(
      options.title.c_str(), owner_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel"));
  if (!dialog) return std::nullopt;
  auto* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  std::error_code ec;
  if (!options.start_folder.empty() && std::filesystem::is_directory(options.start_folder, ec)) {
    const auto start = std::filesystem::absolute(options.start_folder, ec);
    if (ec || !gtk_file_chooser_set_current_folder(chooser, start.c_str())) return std::nullopt;
  }
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::unique_ptr<gchar, GFree> chosen(gtk_file_chooser_get_filename(chooser));
  if (!chosen) return std::nullopt;
  return std::filesystem::path(chosen.get());
}

}  // namespace vexa::platform
