#include "framework/page_crash.hpp"

#include <cstdio>
#include <deque>

namespace vexa::fw::detail {
namespace {

constexpr const char* kMessage =
    "The page of Vexa Studio stopped working several times in a row.\n"
    "Close this window and start Vexa Studio again.";

struct CrashWatch {
  GtkWindow* window;
  std::string start_url;
  bool (*exiting)();
  std::deque<gint64> ends;  // monotonic times of the recent ends, oldest first
  bool given_up = false;
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the shell ended it";
  }
  return "unknown reason";
}

// The view is held by the idle source until it runs; the window may have gone meanwhile.
gboolean reload_when_idle(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto* watch = static_cast<CrashWatch*>(g_object_get_data(G_OBJECT(view), "vexa-crash-watch"));
  if (watch && !watch->exiting() && gtk_widget_get_parent(GTK_WIDGET(view))) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri) {
      webkit_web_view_reload(view);
    } else {
      webkit_web_view_load_uri(view, watch->start_url.c_str());
    }
  }
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

// The dead view leaves the window for a plain label; the window keeps a reference, so the exit
// still finds and closes the view.
void show_message(CrashWatch& watch, WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(watch.window), "vexa-crashed-view", g_object_ref(view), g_object_unref);
  gtk_container_remove(GTK_CONTAINER(watch.window), GTK_WIDGET(view));
  GtkWidget* label = gtk_label_new(kMessage);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(watch.window), label);
  gtk_widget_show(label);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& watch = *static_cast<CrashWatch*>(data);
  if (watch.exiting() || watch.given_up) return;
  const gint64 now = g_get_monotonic_time();
  const gint64 span = std::chrono::microseconds(kCrashSpan).count();
  while (!watch.ends.empty() && now - watch.ends.front() > span) watch.ends.pop_front();
  watch.ends.push_back(now);
  if (static_cast<int>(watch.ends.size()) >= kCrashLimit) {
    watch.given_up = true;
    std::fprintf(stderr, "the page's web process ended (%s), %d times within %lld s: not loading the page again\n",
                 reason_text(reason), kCrashLimit, static_cast<long long>(kCrashSpan.count()));
    show_message(watch, view);
    return;
  }
  std::fprintf(stderr, "the page's web process ended (%s): loading the page again\n", reason_text(reason));
  // Not from inside WebKit's own notification: the new load starts once it has returned.
  g_idle_add(reload_when_idle, g_object_ref(view));
}

}  // namespace

void reload_crashed_page(GtkWindow* window, WebKitWebView* view, std::string start_url, bool (*exiting)()) {
  auto* watch = new CrashWatch{.window = window, .start_url = std::move(start_url), .exiting = exiting};
  g_object_set_data_full(G_OBJECT(view), "vexa-crash-watch", watch,
                         [](gpointer p) { delete static_cast<CrashWatch*>(p); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch);
}

}  // namespace vexa::fw::detail
