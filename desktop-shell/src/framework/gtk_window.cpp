#include "framework/gtk_window.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/shutdown.hpp"
#include "framework/access.hpp"
#include "framework/downloads.hpp"
#include "framework/gobject_ptr.hpp"
#include "framework/page_crash.hpp"
#include "framework/page_documents.hpp"
#include "framework/page_drop.hpp"
#include "framework/page_exit.hpp"
#include "framework/media_channel.hpp"
#include "framework/page_media.hpp"
#include "framework/page_platform.hpp"
#include "framework/permissions.hpp"
#include "platform/large_buffers.hpp"

namespace vexa::fw::detail {
namespace {

std::list<NativeWindow> g_windows;  // main thread only
std::vector<WebKitWebContext*> g_contexts;  // ours, released when the pages have closed
bool g_exit_started = false;
std::chrono::steady_clock::time_point g_exit_start;
bool g_pages_closing = false;
int g_hops_running = 0;  // steps of other threads running on the main loop now (nested loops)
std::shared_ptr<AppShared> g_shared;

gboolean drain_queue(gpointer data) {
  auto* shared = static_cast<AppShared*>(data);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(shared->queue_mutex);
      if (shared->queue.empty()) {
        shared->drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    task();
  }
}

void emit(RunEvent event) {
  if (g_shared && g_shared->on_event) {
    AppHandle handle(g_shared);
    g_shared->on_event(handle, event);
  }
}

gboolean run_hop(gpointer data) {
  auto* shared = static_cast<AppShared*>(data);
  std::shared_ptr<MainHop> next;
  {
    std::lock_guard lock(shared->queue_mutex);
    if (shared->hops_to_start.empty()) return G_SOURCE_REMOVE;
    next = std::move(shared->hops_to_start.front());
    shared->hops_to_start.pop_front();
  }
  MainHop& hop = *next;
  ++g_hops_running;
  hop.task();
  --g_hops_running;
  std::lock_guard lock(hop.mutex);
  hop.state = MainHop::State::done;
  hop.changed.notify_all();
  return G_SOURCE_REMOVE;
}

// A command still running is given the rest of the exit's bound to end: its network call or tool
// run is being stopped, and what it writes goes through a temporary file it removes on failure.
// A command waiting on a step of the main loop below this one (a dialog) cannot end first.
void wait_for_commands() {
  if (!g_shared) return;
  g_shared->close_main();
  if (g_hops_running > 0) return;
  g_shared->commands.wait_idle(g_exit_start + page_exit_bound());
}

[[noreturn]] void finish_exit() {
  if (!g_exit_started) g_exit_start = std::chrono::steady_clock::now();
  request_shutdown();
  wait_for_commands();
  emit(RunEvent::exit);
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads (engine start, downloads) may still run: end without unwinding them.
  _exit(0);
}

// The handler hears of the exit once, whichever way it starts.
void announce_exit() {
  if (g_exit_started) return;
  g_exit_started = true;
  g_exit_start = std::chrono::steady_clock::now();
  // Network calls and tool runs of a running command stop now; its answer is dropped, and so are
  // the calls waiting behind it.
  request_shutdown();
  if (g_shared) g_shared->commands.drop_waiting();
  emit(RunEvent::exit_requested);
}

// The pages close before the process ends, so what they store in their last moments is kept.
void begin_exit() {
  announce_exit();
  if (g_pages_closing) return;
  g_pages_closing = true;
  std::vector<WebKitWebView*> views;
  for (auto& w : g_windows) {
    views.push_back(w.view);
    gtk_widget_hide(w.window);
  }
  close_pages(
      std::move(views), std::exchange(g_contexts, {}),
      [] {
        while (!g_windows.empty()) gtk_widget_destroy(g_windows.front().window);
      },
      [] {
        remove_unfinished_downloads();
        finish_exit();
      });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  begin_exit();
  return TRUE;  // never vetoed: the window goes once its page has closed
}

void on_destroy(GtkWidget* widget, gpointer) {
  g_windows.remove_if([&](const NativeWindow& w) { return w.window == widget; });
  if (g_shared) {
    std::lock_guard lock(g_shared->windows_mutex);
    g_shared->window_labels.clear();
    for (auto& w : g_windows) g_shared->window_labels.insert(w.label);
  }
  if (g_windows.empty()) begin_exit();
}

gboolean on_unix_signal(gpointer) {
  app_request_exit();
  return G_SOURCE_CONTINUE;
}

void set_icon(GtkWindow* window, std::span<const unsigned char> png) {
  if (png.empty()) return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  if (!ok) return;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, pixbuf);
}

// Turning the icon into the display's formats costs more than the rest of the window's set-up
// (and starts the toolkit's drawing back end early), so it waits until the window is first
// mapped: a hidden window shows no icon anyway.
gboolean on_first_map_set_icon(GtkWidget* widget, GdkEvent*, gpointer shared) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map_set_icon), shared);
  set_icon(GTK_WINDOW(widget), static_cast<const AppShared*>(shared)->context.window_icon_png);
  return FALSE;
}

WebKitWebContext* make_web_context(const std::shared_ptr<AppShared>& shared, bool incognito) {
  // Page storage persists between runs, in folders named after the application identifier,
  // unless the window is private.
  std::string id(shared->context.identifier);
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> manager(
      incognito ? webkit_website_data_manager_new_ephemeral()
                : webkit_website_data_manager_new("base-data-directory", data_dir.get(), "base-cache-directory",
                                                  cache_dir.get(), "origin-storage-ratio", kOriginStorageRatio,
                                                  "total-storage-ratio", kTotalStorageRatio, nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  install_scheme(context, shared);
  // The development build plays what its server serves; only the table's entries need the channel.
  if (!shared->context.dev && shared->context.assets) serve_media_channel(context, *shared->context.assets);
  save_downloads_to_user_folder(context);
  g_contexts.push_back(context);
  return context;
}

// Browser zoom shortcuts, for windows that ask for them: Ctrl with plus, minus or zero.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer view_ptr) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(view_ptr);
  const double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, std::min(level * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, std::max(level / 1.1, 0.25));
      return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Runs `text` at document start in the top frame of documents of the local origin only.
void add_local_start_script(WebKitUserContentManager* content, const std::string& local, const std::string& text) {
  const std::string pattern = user_script_pattern(local);
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Runs `text` at document start in every frame of every origin, in the page's own world.
void add_start_script_everywhere(WebKitUserContentManager* content, const std::string& text) {
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Window-manager functions a window without maximize or minimize must not offer.
void on_realize_functions(GtkWidget* widget, gpointer spec_ptr) {
  const auto& spec = *static_cast<const WindowSpec*>(spec_ptr);
  unsigned removed = 0;  // with GDK_FUNC_ALL, the other bits name what is taken away
  if (!spec.maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!spec.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (removed != 0) gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(GDK_FUNC_ALL | removed));
}

void create_window(const std::shared_ptr<AppShared>& shared, WebKitWebContext* context, const WindowSpec& spec) {
  auto& ctx = shared->context;
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The key goes only to the top frame of documents of the local origin: remote pages and frames
  // never see it.
  const std::string local = local_origin(ctx);
  add_local_start_script(content.get(), local, bridge_script(*shared));
  add_start_script_everywhere(content.get(), media_start_script());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, spec.devtools);
  enable_page_platform(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title(spec.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), spec.closable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focus);
  if (!spec.maximizable || !spec.minimizable) {
    g_signal_connect(window, "realize", G_CALLBACK(on_realize_functions), const_cast<WindowSpec*>(&spec));
  }
  if (spec.zoom_hotkeys) g_signal_connect(window, "key-press-event", G_CALLBACK(on_zoom_key), view);
  g_signal_connect(window, "map-event", G_CALLBACK(on_first_map_set_icon), shared.get());
  track_page_documents(view, local);
  answer_permission_requests(view, GTK_WINDOW(window), local);
  scrub_outgoing_drags(view);
  if (spec.drag_drop) take_desktop_drops(view, local);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  g_windows.push_back({std::string(spec.label), window, view});
  {
    std::lock_guard lock(shared->windows_mutex);
    shared->window_labels.insert(std::string(spec.label));
  }

  std::string url = ctx.dev ? std::string(ctx.dev_url) : std::string(kLocalOrigin) + "/";
  if (!ctx.dev && spec.url != "index.html" && !spec.url.empty()) url += std::string(spec.url);
  reload_crashed_page(GTK_WINDOW(window), view, url, [] { return g_pages_closing; });
  webkit_web_view_load_uri(view, url.c_str());
  if (spec.visible) {
    gtk_widget_show(window);
  } else {
    // A hidden window still exists on the display (unmapped), as the configuration says.
    gtk_widget_realize(window);
  }
}

}  // namespace

NativeWindow* find_window(std::string_view label) {
  for (auto& w : g_windows)
    if (w.label == label) return &w;
  return nullptr;
}

NativeWindow* find_window_of_view(WebKitWebView* view) {
  for (auto& w : g_windows)
    if (w.view == view) return &w;
  return nullptr;
}

void schedule_drain(AppShared& shared) { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, &shared, nullptr); }

// Apart from the window queue: a step may run a nested loop (a dialog), during which the
// queue must keep being drained.
void schedule_hop(AppShared& shared) { g_idle_add_full(G_PRIORITY_DEFAULT, run_hop, &shared, nullptr); }

bool exit_started() { return g_exit_started; }

void window_eval(std::string_view label, const std::string& script) {
  if (auto* w = find_window(label))
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void window_add_start_script(std::string_view label, const std::string& script) {
  if (auto* w = find_window(label); w && g_shared) {
    const std::string local = local_origin(g_shared->context);
    add_local_start_script(webkit_web_view_get_user_content_manager(w->view), local,
                           "(function(){\n" + local_origin_check(local) + script + "\n})();");
  }
}

void window_show(std::string_view label) {
  if (g_pages_closing) return;  // an exit has hidden it for good
  if (auto* w = find_window(label)) gtk_widget_show(w->window);
}

void window_focus(std::string_view label) {
  if (auto* w = find_window(label)) {
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void app_request_exit() { begin_exit(); }

void run_loop(const std::shared_ptr<AppShared>& shared) {
  g_shared = shared;
  shared->main_thread = std::this_thread::get_id();
  // While this is the only thread: the environment and the allocator's settings change here.
  platform::return_large_blocks_when_freed();
  prepare_web_process_media();
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running Vexa Studio: cannot open the display");
  g_unix_signal_add(SIGTERM, on_unix_signal, nullptr);
  g_unix_signal_add(SIGINT, on_unix_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_unix_signal, nullptr);

  // The setup hook's work overlaps the web views' start, the larger part of start-up. The
  // windows are known from the configuration; requests for them wait in the queue until the
  // loop runs, and by then the windows exist.
  {
    std::lock_guard lock(shared->windows_mutex);
    for (const auto& spec : shared->context.windows) shared->window_labels.insert(std::string(spec.label));
  }
  if (shared->setup) {
    if (auto r = shared->setup(AppHandle(shared)); !r) fatal("error while running Vexa Studio: " + r.error());
  }
  for (const auto& spec : shared->context.windows) {
    create_window(shared, make_web_context(shared, spec.incognito), spec);
  }

  bool drain_now = false;
  {
    std::lock_guard lock(shared->queue_mutex);
    shared->loop_running = true;
    if (!shared->queue.empty() && !shared->drain_scheduled) {
      shared->drain_scheduled = true;
      drain_now = true;
    }
  }
  // What was asked meanwhile (by now, often the first announcement and the showing of the
  // window) is done at once rather than after the loop's first round.
  if (drain_now) drain_queue(shared.get());
  emit(RunEvent::ready);
  gtk_main();
  finish_exit();
}

}  // namespace vexa::fw::detail
