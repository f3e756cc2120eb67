// Another application on the desktop for the drop tests, as a file manager is one:
//   drag_peer source [--target NAME]... [--type NAME] [--later ITEM]... ITEM...
//                            a window at (0,0) whose drags offer the items, each ended by CRLF,
//                            under each target (text/uri-list when none is named), as data of
//                            the type named (the target asked for when none is). Every request
//                            of a drag after its first is answered with the --later items
//                            instead when there are any. Prints "ready" once shown, "get
//                            <target>" for each request, "status 1" or "status 0" for each
//                            answer of the target to a position (whether it would take the
//                            drag), "action N" when that answer changes, "finished 1" or
//                            "finished 0" for its answer to the drop, and "end ok" or "end
//                            failed" after each drag
//   drag_peer target         a window at (0,0) that takes any drop: prints "motion" for each
//                            position, then every target it was offered, "data <target> <hex
//                            bytes>", then "done"
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static GString* g_items;
static GString* g_later_items;
static const char* g_type;
static int g_requests;        // data requests of the drag in hand
static GList* g_pending;      // targets still to read from the drop in hand
static guint g_drop_time;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
  (void)w, (void)c, (void)info, (void)time, (void)u;
  GdkAtom target = gtk_selection_data_get_target(data);
  gchar* name = gdk_atom_name(target);
  printf("get %s\n", name);
  fflush(stdout);
  g_free(name);
  const GString* items = g_requests++ > 0 && g_later_items->len > 0 ? g_later_items : g_items;
  GdkAtom type = g_type ? gdk_atom_intern(g_type, FALSE) : target;
  gtk_selection_data_set(data, type, 8, (const guchar*)items->str, (gint)items->len);
}

static gboolean g_failed;

static gboolean on_failed(GtkWidget* w, GdkDragContext* c, GtkDragResult result, gpointer u) {
  (void)w, (void)c, (void)result, (void)u;
  g_failed = TRUE;
  return FALSE;
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)c, (void)u;
  printf("end %s\n", g_failed ? "failed" : "ok");
  fflush(stdout);
  g_failed = FALSE;
}

// The target's answer to the pointer's position: what it would take.
static void on_action(GdkDragContext* c, GdkDragAction action, gpointer u) {
  (void)c, (void)u;
  printf("action %d\n", (int)action);
  fflush(stdout);
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)u;
  g_requests = 0;
  g_signal_connect(c, "action-changed", G_CALLBACK(on_action), NULL);
}

// Every answer to a position, the same one again too, and the answer to a drop, read off the
// wire (GDK keeps these messages to itself, and GTK reports a drop the target refused as a
// success): a test waits for the target to have seen a position whatever it answered.
static GdkFilterReturn on_xevent(GdkXEvent* xevent, GdkEvent* event, gpointer u) {
  (void)event, (void)u;
  const XEvent* x = (const XEvent*)xevent;
  if (x->type != ClientMessage) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_display_get_default();
  if (x->xclient.message_type == gdk_x11_get_xatom_by_name_for_display(display, "XdndStatus")) {
    printf("status %d\n", (int)(x->xclient.data.l[1] & 1));
    fflush(stdout);
  } else if (x->xclient.message_type == gdk_x11_get_xatom_by_name_for_display(display, "XdndFinished")) {
    printf("finished %d\n", (int)(x->xclient.data.l[1] & 1));
    fflush(stdout);
  }
  return GDK_FILTER_CONTINUE;
}

static gboolean on_motion(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer u) {
  (void)w, (void)x, (void)y, (void)u;
  printf("motion\n");
  fflush(stdout);
  gdk_drag_status(c, GDK_ACTION_COPY, time);
  return TRUE;
}

static void read_next(GtkWidget* w, GdkDragContext* c) {
  if (!g_pending) {
    printf("done\n");
    fflush(stdout);
    gtk_drag_finish(c, TRUE, FALSE, g_drop_time);
    return;
  }
  GdkAtom next = GDK_POINTER_TO_ATOM(g_pending->data);
  g_pending = g_list_delete_link(g_pending, g_pending);
  gtk_drag_get_data(w, c, next, g_drop_time);
}

static gboolean on_drop(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer u) {
  (void)x, (void)y, (void)u;
  g_drop_time = time;
  g_list_free(g_pending);
  g_pending = g_list_copy(gdk_drag_context_list_targets(c));
  read_next(w, c);
  return TRUE;
}

static void on_received(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* data, guint info,
                        guint time, gpointer u) {
  (void)x, (void)y, (void)info, (void)time, (void)u;
  gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  printf("data %s ", name);
  for (gint i = 0; bytes && i < length; ++i) printf("%02x", bytes[i]);
  printf("\n");
  fflush(stdout);
  g_free(name);
  read_next(w, c);
}

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer u) {
  (void)w, (void)e, (void)u;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  // Ahead of GDK's own filter, which is added when the display opens and keeps these messages.
  gdk_window_add_filter(NULL, on_xevent, NULL);
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  const gboolean source = strcmp(argv[1], "source") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), source ? "drag source" : "drag target");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  if (source) {
    GtkTargetList* targets = gtk_target_list_new(NULL, 0);
    gboolean any_target = FALSE;
    g_items = g_string_new(NULL);
    g_later_items = g_string_new(NULL);
    for (int i = 2; i < argc; ++i) {
      if (strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
        gtk_target_list_add(targets, gdk_atom_intern(argv[++i], FALSE), 0, 0);
        any_target = TRUE;
      } else if (strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
        g_type = argv[++i];
      } else if (strcmp(argv[i], "--later") == 0 && i + 1 < argc) {
        g_string_append(g_later_items, argv[++i]);
        g_string_append(g_later_items, "\r\n");
      } else {
        g_string_append(g_items, argv[i]);
        g_string_append(g_items, "\r\n");
      }
    }
    if (!any_target) gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(box, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  } else {
    gtk_drag_dest_set(box, 0, NULL, 0, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
    g_signal_connect(box, "drag-motion", G_CALLBACK(on_motion), NULL);
    g_signal_connect(box, "drag-drop", G_CALLBACK(on_drop), NULL);
    g_signal_connect(box, "drag-data-received", G_CALLBACK(on_received), NULL);
  }
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
