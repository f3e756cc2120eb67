#include "framework/page_exit.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "framework/test_seams.hpp"

namespace vexa::fw::detail {
namespace {

struct Closing {
  std::vector<WebKitWebView*> open;  // views whose page has not agreed to close yet
  std::vector<WebKitWebContext*> contexts;
  std::function<void()> destroy_windows;
  std::function<void()> done;
  bool views_gone = false;
  bool finished = false;
  gint64 started = 0;
};

Closing* g_closing = nullptr;  // main thread only; lives until the process ends

// Live children of this process whose name starts with `prefix` ("WebKitWebProces",
// "WebKitNetworkPr": the kernel keeps 15 characters). WebKit offers no other sign that its
// helper processes have ended after a clean close.
int children_named(std::string_view prefix) {
  int count = 0;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::string path = std::string("/proc/") + entry->d_name + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) continue;
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // pid (comm) state ppid ...; comm may hold spaces and parentheses, so split at the last ')'.
    std::string_view stat(buf, n);
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close + 4 > stat.size()) continue;
    std::string_view comm = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const long ppid = std::strtol(buf + close + 4, nullptr, 10);
    if (ppid == self && state != 'Z' && comm.starts_with(prefix)) ++count;
  }
  ::closedir(proc);
  return count;
}

// `in_time`: WebKit's processes ended before the bound. When they did not, what the pages
// stored last may be lost, so it is said on stderr.
void finish(bool in_time) {
  if (!g_closing || g_closing->finished) return;
  g_closing->finished = true;
  if (!in_time) {
    std::fprintf(stderr, "the exit's %lld ms bound passed before WebKit's processes ended: ending without them\n",
                 static_cast<long long>(page_exit_bound().count()));
  }
  g_closing->done();
}

bool past_bound() {
  return g_get_monotonic_time() - g_closing->started >= std::chrono::microseconds(page_exit_bound()).count();
}

// Storage is written by the network process; it finishes its writes and ends once the last
// context using it is gone.
gboolean wait_for_storage(gpointer) {
  if (const bool ended = children_named("WebKit") == 0; ended || past_bound()) {
    finish(ended);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// The pages' last handlers run in their web processes; the storage they write reaches the
// network process only while it lives, so the contexts are released after the web processes end.
gboolean wait_for_pages(gpointer) {
  if (children_named("WebKitWebProces") == 0 || past_bound()) {
    for (WebKitWebContext* context : g_closing->contexts) g_object_unref(context);
    g_closing->contexts.clear();
    g_timeout_add(20, wait_for_storage, nullptr);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void destroy_views() {
  if (g_closing->views_gone) return;
  g_closing->views_gone = true;
  g_closing->destroy_windows();
  g_timeout_add(20, wait_for_pages, nullptr);
}

void on_view_close(WebKitWebView* view, gpointer) {
  std::erase(g_closing->open, view);
  if (g_closing->open.empty()) destroy_views();
}

// An exit is never vetoed: a page's "leave this page?" question is answered yes.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

gboolean on_bound(gpointer) {
  // A page that did not agree in time is closed all the same.
  destroy_views();
  finish(false);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::chrono::milliseconds page_exit_bound() { return exit_bound_override().value_or(kPageExitBound); }

void close_pages(std::vector<WebKitWebView*> views, std::vector<WebKitWebContext*> contexts,
                 std::function<void()> destroy_windows, std::function<void()> done) {
  if (g_closing) return;
  g_closing = new Closing{.open = views,
                          .contexts = std::move(contexts),
                          .destroy_windows = std::move(destroy_windows),
                          .done = std::move(done),
                          .started = g_get_monotonic_time()};
  g_timeout_add(static_cast<guint>(page_exit_bound().count()), on_bound, nullptr);
  if (views.empty()) {
    destroy_views();
    return;
  }
  for (WebKitWebView* view : views) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  }
  for (WebKitWebView* view : views) {
    if (g_closing->views_gone) break;  // a view that answered at once may have closed them all
    webkit_web_view_try_close(view);
  }
}

}  // namespace vexa::fw::detail
