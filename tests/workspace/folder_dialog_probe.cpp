// Runs workspace_pick with the real folder dialog inside a running GTK loop, as the shell does,
// and prints the reply or the error text.
#include <gtk/gtk.h>

#include <iostream>

#include "lib/workspace.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_idle_add(
      [](gpointer) -> gboolean {
        auto info = vexa::workspace_pick(vexa::platform::pick_folder);
        std::cout << (info ? vexa::workspace_info_json(*info) : info.error()) << std::endl;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
