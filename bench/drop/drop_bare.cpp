// The floor for the drop bench: a bare GTK window holding a WebKit view whose page is one native
// <input type=file multiple> filling the window, loaded from the bench's server. WebKit takes the
// drop itself; the page reports when the input's change event starts, as the shell's page does
// at its drop handler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "drop_stamp.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  vexa::bench::stamp_gtk_drops();
  GtkWidget* view = webkit_web_view_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "http://127.0.0.1:5174/bare.html");
  gtk_widget_show_all(window);
  gtk_main();
}
