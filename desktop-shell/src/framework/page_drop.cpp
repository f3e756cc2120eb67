#include "framework/page_drop.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "framework/gobject_ptr.hpp"
#include "framework/random_hex.hpp"
#include "framework/shell_world.hpp"

namespace vexa::fw::detail {

namespace {

// ---- Reading drag data as its readers read it ----

bool scheme_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// A URL parser drops these wherever they stand.
bool url_ignored(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

bool space_or_control(char32_t c) { return c <= 0x20 || c == 0x7f; }

// What some reader skips or trims before a URI: ASCII spaces and controls, and anything outside
// ASCII, which holds every other space.
bool leading_junk(char32_t c) { return c <= 0x20 || c >= 0x7f; }

// Whether the units from `i` read "file:" in any case, tabs and newlines inside ignored, and go
// on with something other than a space or a control.
template <class Units>
bool file_uri_at(const Units& units, std::size_t i, std::size_t n) {
  constexpr std::string_view kScheme = "file:";
  std::size_t matched = 0;
  for (; i < n && matched < kScheme.size(); ++i) {
    const char32_t c = units(i);
    if (matched > 0 && url_ignored(c)) continue;
    const char32_t lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (lower != static_cast<unsigned char>(kScheme[matched])) return false;
    ++matched;
  }
  while (i < n && url_ignored(units(i))) ++i;
  return matched == kScheme.size() && i < n && !space_or_control(units(i));
}

template <class Units>
bool mentions_in(const Units& units, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if ((i == 0 || !scheme_char(units(i - 1))) && file_uri_at(units, i, n)) return true;
  return false;
}

char32_t byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool mentions_in_bytes(std::string_view s) {
  return mentions_in([s](std::size_t i) { return byte_at(s, i); }, s.size());
}

// WebKit keeps a string that does not fit Latin-1 as UTF-16, wherever its record puts it.
bool mentions_in_utf16(std::string_view s) {
  for (std::size_t start : {0u, 1u}) {
    if (s.size() < start + 2) continue;
    const std::string_view t = s.substr(start);
    auto little = [t](std::size_t i) { return byte_at(t, 2 * i) | byte_at(t, 2 * i + 1) << 8; };
    auto big = [t](std::size_t i) { return byte_at(t, 2 * i) << 8 | byte_at(t, 2 * i + 1); };
    if (mentions_in(little, t.size() / 2) || mentions_in(big, t.size() / 2)) return true;
  }
  return false;
}

// Whether a line of a uri-list is a file: URI to some reader: at its start or after any CR in
// it (GLib ends a URI at a CR, readers that split there start a line), past what GLib skips and
// a URL parser trims.
bool file_line(std::string_view line) {
  auto units = [line](std::size_t i) { return byte_at(line, i); };
  for (std::size_t start = 0; start != std::string_view::npos;) {
    std::size_t i = start;
    while (i < line.size() && leading_junk(units(i))) ++i;
    if (file_uri_at(units, i, line.size())) return true;
    start = line.find('\r', start);
    if (start != std::string_view::npos) ++start;
  }
  return false;
}

}  // namespace

std::string uri_list_without_files(std::string_view list) {
  std::string kept;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    const std::string_view line = list.substr(0, end == std::string_view::npos ? list.size() : end + 1);
    list.remove_prefix(line.size());
    if (!file_line(line)) kept += line;
  }
  if (mentions_in_utf16(kept)) return {};
  return kept;
}

bool mentions_file_uri(std::string_view bytes) { return mentions_in_bytes(bytes) || mentions_in_utf16(bytes); }

namespace {

// ---- Drags that start in the view ----

// WebKit's own data of custom types (the page's application/json and the like, and a copy of
// what the page set for the standard types).
constexpr std::string_view kWebKitCustomData = "org.webkitgtk.WebKit.custom-pasteboard-data";

bool textual_target(std::string_view name) {
  return name.starts_with("text/") || name == "_NETSCAPE_URL" || name == "UTF8_STRING" || name == "STRING" ||
         name == "TEXT" || name == "COMPOUND_TEXT";
}

// After WebKit's handler has filled the data. WebKit's file input, like a file manager, takes
// a file from any of uri-list, _NETSCAPE_URL and the text forms, so all of them are cleaned; the
// custom data goes whole when it holds a file: URI (its copy of the page's text/html).
void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  GCharPtr name_text(gdk_atom_name(gtk_selection_data_get_target(data)));
  const std::string_view name = name_text ? name_text.get() : "";
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  if (!bytes || length <= 0 || (name != kWebKitCustomData && !textual_target(name))) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  const GdkAtom type = gtk_selection_data_get_data_type(data);
  if (name == "text/uri-list") {
    std::string kept = uri_list_without_files(text);
    if (kept.size() != text.size())
      gtk_selection_data_set(data, type, 8, reinterpret_cast<const guchar*>(kept.data()), static_cast<gint>(kept.size()));
    return;
  }
  if (mentions_file_uri(text)) gtk_selection_data_set(data, type, 8, reinterpret_cast<const guchar*>(""), 0);
}

// ---- Drags of files from other applications ----

// deciding: the shell reads the drag's uri-list; shell: local files, the shell's own drop;
// webkit: nothing named a file, the drag is WebKit's; refused: something named a file that is
// not the shell's to give, and nothing more of the drag reaches WebKit.
enum class Owner { deciding, shell, webkit, refused };

struct Drag {
  GObjectPtr<GdkDragContext> context;
  Owner owner = Owner::deciding;
  std::vector<std::string> paths;  // regular files, in the order given
  std::vector<std::string> names;  // as the page sees them (UTF-8)
  std::vector<std::string> types;
  gint x = 0, y = 0;  // the pointer in the view
  guint time = 0;
  bool accepted = false;      // the page's answer to the last dragover
  bool asking = false;        // a dragover is with the page
  bool moved = false;         // the pointer moved meanwhile
  bool dropped = false;
  bool drop_waiting = false;  // dropped while a dragover was with the page
};

struct DropState {
  WebKitWebView* view = nullptr;
  std::string local_origin;
  std::shared_ptr<Drag> drag;
  // The one file chooser request the shell answers itself: it carries this accept type, known
  // only to our script world.
  std::string token;
  std::vector<std::string> token_paths;
  // The links of the drops the current document got: its File objects read through them.
  std::vector<std::shared_ptr<DropFolder>> links;
};

constexpr std::string_view kTokenPrefix = "application/x-vexa-drop-";

std::string one_time_token() { return std::string(kTokenPrefix) + random_hex<16>("a drop's token"); }

// The page's side, in the shell's script world of the top document only. It gives the page
// events at the drop point and never reaches into a frame: a point over a frame has no target.
// `phase` is "over", "leave" or "drop"; answers "accepted", "delivered" or "refused".
constexpr std::string_view kPageSide = R"JS(
const S = globalThis.__vexaDrop || (globalThis.__vexaDrop = {target: null});
if (location.protocol + '//' + location.host !== local) return 'refused';
function targetAt() {
  let el = document.elementFromPoint(x, y);
  while (el && el.shadowRoot) {
    const inner = el.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === el) break;
    el = inner;
  }
  if (!el) return null;
  const kind = String(el.localName).toLowerCase();
  return ['iframe', 'frame', 'object', 'embed', 'fencedframe', 'portal'].includes(kind) ? null : el;
}
function fire(type, el, dt) {
  const e = new DragEvent(type, {bubbles: true, cancelable: type !== 'dragleave', composed: true,
                                 clientX: x, clientY: y, view: window, dataTransfer: dt});
  el.dispatchEvent(e);
  return e.defaultPrevented;
}
function placeholders() {
  const dt = new DataTransfer();
  for (const [name, type] of JSON.parse(files)) dt.items.add(new File([], name, {type}));
  try { dt.effectAllowed = 'copy'; dt.dropEffect = 'copy'; } catch (e) {}
  return dt;
}
function leave(dt) {
  const old = S.target;
  S.target = null;
  if (old && old.isConnected) fire('dragleave', old, dt || placeholders());
}
if (phase === 'leave') { leave(); return 'refused'; }
const target = targetAt();
if (phase === 'over') {
  const dt = placeholders();
  if (target !== S.target) {
    const old = S.target;
    S.target = target;
    if (target) fire('dragenter', target, dt);
    if (old && old.isConnected) fire('dragleave', old, dt);
  }
  return target && fire('dragover', target, dt) ? 'accepted' : 'refused';
}
if (!target) { leave(); return 'refused'; }
const input = document.createElement('input');
input.type = 'file';
input.multiple = true;
input.accept = token;
// Held until it answers: a detached input that nothing holds can be collected with the
// promise, and the drop would never be answered.
S.input = input;
const chosen = await new Promise((resolve) => {
  input.addEventListener('change', () => resolve(input.files), {once: true});
  input.addEventListener('cancel', () => resolve(null), {once: true});
  input.click();
});
S.input = null;
S.target = null;
if (!chosen || chosen.length === 0) { fire('dragleave', target, placeholders()); return 'refused'; }
const dt = new DataTransfer();
for (const f of chosen) dt.items.add(f);
try { dt.effectAllowed = 'copy'; dt.dropEffect = 'copy'; } catch (e) {}
return fire('drop', target, dt) ? 'accepted' : 'delivered';
)JS";

// A drop whose page never answers (its document went away meanwhile) is refused after this.
constexpr guint kDropBoundSeconds = 30;

struct PageCall {
  GObjectPtr<WebKitWebView> view;
  std::shared_ptr<Drag> drag;
  std::string phase;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint bound = 0;
};

// Names and types as one JSON text: this WebKit takes only plain values as arguments.
std::string files_json(const Drag& drag) {
  nlohmann::json files = nlohmann::json::array();
  for (std::size_t i = 0; i < drag.names.size(); ++i) files.push_back({drag.names[i], drag.types[i]});
  return files.dump();
}

void on_page_answer(GObject* source, GAsyncResult* result, gpointer data);

void call_page(DropState& s, const std::shared_ptr<Drag>& drag, const char* phase, const std::string& token = {}) {
  const double zoom = webkit_web_view_get_zoom_level(s.view);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "phase", g_variant_new_string(phase));
  g_variant_builder_add(&args, "{sv}", "local", g_variant_new_string(s.local_origin.c_str()));
  g_variant_builder_add(&args, "{sv}", "x", g_variant_new_double(drag->x / (zoom > 0 ? zoom : 1.0)));
  g_variant_builder_add(&args, "{sv}", "y", g_variant_new_double(drag->y / (zoom > 0 ? zoom : 1.0)));
  g_variant_builder_add(&args, "{sv}", "files", g_variant_new_string(files_json(*drag).c_str()));
  g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(token.c_str()));
  auto* call = new PageCall{.view = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(s.view))),
                            .drag = drag,
                            .phase = phase};
  if (call->phase == "drop") {
    call->bound = g_timeout_add_seconds(
        kDropBoundSeconds,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<PageCall*>(p);
          c->bound = 0;
          g_cancellable_cancel(c->cancellable.get());
          return G_SOURCE_REMOVE;
        },
        call);
  }
  webkit_web_view_call_async_javascript_function(s.view, kPageSide.data(), static_cast<gssize>(kPageSide.size()),
                                                 g_variant_builder_end(&args), kShellWorld, nullptr,
                                                 call->cancellable.get(), on_page_answer, call);
}

void ask_page(DropState& s, const std::shared_ptr<Drag>& drag) {
  if (drag->asking) {
    drag->moved = true;
    return;
  }
  drag->asking = true;
  call_page(s, drag, "over");
}

void forget(DropState& s, const std::shared_ptr<Drag>& drag) {
  if (s.drag == drag) s.drag.reset();
}

// Whether `path` opens now as a regular file. O_NONBLOCK: a file replaced by a pipe meanwhile
// must not hold the check.
bool opens_as_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

void refuse_drop(DropState& s, const std::shared_ptr<Drag>& drag) {
  gtk_drag_finish(drag->context.get(), FALSE, FALSE, drag->time);
  call_page(s, drag, "leave");
  forget(s, drag);
}

// The dropped files, opened off the main loop (a file on a slow or dead mount must not stop the
// window), within the same bound as the page's answer.
struct FileOpening {
  GObjectPtr<WebKitWebView> view;
  std::shared_ptr<Drag> drag;
  std::vector<std::string> paths;
  std::string link_parent;
  DropFiles files;  // written by the worker, read once it is done
  guint bound = 0;
  bool expired = false;
};

void on_files_opened(GObject*, GAsyncResult* result, gpointer);

void start_drop(DropState& s, const std::shared_ptr<Drag>& drag) {
  if (!drag->accepted || drag->paths.empty()) {
    refuse_drop(s, drag);
    return;
  }
  auto* opening = new FileOpening{.view = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(s.view))),
                                  .drag = drag,
                                  .paths = drag->paths,
                                  .link_parent = g_get_user_runtime_dir()};
  GTask* task = g_task_new(nullptr, nullptr, on_files_opened, nullptr);
  g_task_set_task_data(task, opening, [](gpointer p) { delete static_cast<FileOpening*>(p); });
  opening->bound = g_timeout_add_seconds(
      kDropBoundSeconds,
      [](gpointer p) -> gboolean {
        auto* o = static_cast<FileOpening*>(p);
        o->bound = 0;
        o->expired = true;
        auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(o->view.get()), "vexa-drop"));
        if (state && state->drag == o->drag) refuse_drop(*state, o->drag);
        return G_SOURCE_REMOVE;
      },
      opening);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* o = static_cast<FileOpening*>(data);
    g_mkdir_with_parents(o->link_parent.c_str(), 0700);
    o->files = open_dropped_files(o->paths, o->link_parent);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

void on_files_opened(GObject*, GAsyncResult* result, gpointer) {
  auto* o = static_cast<FileOpening*>(g_task_get_task_data(G_TASK(result)));
  if (o->bound) g_source_remove(o->bound);
  o->bound = 0;
  auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(o->view.get()), "vexa-drop"));
  if (o->expired || !state || state->drag != o->drag) return;
  DropState& s = *state;
  // None left to give (all gone, or no longer files): the drop is refused, as an empty one.
  if (o->files.paths.empty()) {
    refuse_drop(s, o->drag);
    return;
  }
  if (o->files.links) s.links.push_back(o->files.links);
  s.token = one_time_token();
  s.token_paths = std::move(o->files.paths);
  call_page(s, o->drag, "drop", s.token);
}

void on_page_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  if (call->bound) g_source_remove(call->bound);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  GErrorPtr error_owner(error);
  GObjectPtr<JSCValue> value_owner(value);
  GCharPtr answer(value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  const std::string_view said = answer ? answer.get() : "refused";
  auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(call->view.get()), "vexa-drop"));
  if (!state) return;
  DropState& s = *state;
  Drag& drag = *call->drag;
  if (call->phase == "drop") {
    s.token.clear();
    s.token_paths.clear();
    gtk_drag_finish(drag.context.get(), said == "accepted", FALSE, drag.time);
    forget(s, call->drag);
    return;
  }
  if (call->phase != "over") return;
  drag.asking = false;
  if (s.drag != call->drag) return;
  drag.accepted = said == "accepted";
  if (drag.drop_waiting) {
    drag.drop_waiting = false;
    start_drop(s, call->drag);
    return;
  }
  gdk_drag_status(drag.context.get(), drag.accepted ? GDK_ACTION_COPY : GdkDragAction(0), drag.time);
  if (drag.moved) {
    drag.moved = false;
    ask_page(s, call->drag);
  }
}

// The page sees a file's name and a type guessed from it, as a browser gives them.
std::string type_of_name(const std::string& name) {
  gboolean uncertain = FALSE;
  GCharPtr content(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  GCharPtr mime(content ? g_content_type_get_mime_type(content.get()) : nullptr);
  if (uncertain || !mime || std::string_view(mime.get()) == "application/octet-stream") return {};
  return mime.get();
}

bool local_host(const gchar* host) { return !host || !*host || ascii_iequals(host, "localhost"); }

// The local files a uri-list names, as GLib reads it; whether it named any local file: URI. A
// file: URI of another host names no file of this machine.
bool read_local_files(GtkSelectionData* data, Drag& drag) {
  std::unique_ptr<gchar*, void (*)(gchar**)> uris(gtk_selection_data_get_uris(data), g_strfreev);
  bool any = false;
  for (gchar** uri = uris.get(); uri && *uri; ++uri) {
    gchar* host = nullptr;
    GCharPtr path(g_filename_from_uri(*uri, &host, nullptr));
    GCharPtr host_owner(host);
    if (!path || !local_host(host)) continue;
    any = true;
    // Folders are left out: this WebKit gives the page no directory entries for them.
    struct stat st{};
    if (::stat(path.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    GCharPtr base(g_path_get_basename(path.get()));
    drag.names.push_back(unicode::lossy_utf8(base.get()));
    drag.types.push_back(type_of_name(drag.names.back()));
    drag.paths.emplace_back(path.get());
  }
  return any;
}

// Whether a delivery of drag data names a file to any reader, whatever its target and type.
bool names_file(GtkSelectionData* data) {
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  return bytes && length > 0 &&
         mentions_file_uri(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void refuse_drag(Drag& drag) {
  drag.owner = Owner::refused;
  gdk_drag_status(drag.context.get(), GdkDragAction(0), drag.time);
}

// Connected before WebKit's own handlers: TRUE keeps a drag of ours from WebKit.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.drag || s.drag->context.get() != context) {
    // The page's own drags are WebKit's: what they carry is cleaned where they start.
    if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    s.drag = std::make_shared<Drag>();
    s.drag->context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
    s.drag->x = x;
    s.drag->y = y;
    s.drag->time = time;
    // Without a uri-list the drag names no file the shell takes: WebKit's, while what it reads
    // names none.
    if (!g_list_find(gdk_drag_context_list_targets(context), uri_list_atom())) {
      s.drag->owner = Owner::webkit;
      return FALSE;
    }
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
  }
  const auto drag = s.drag;
  if (drag->owner == Owner::webkit) return FALSE;
  drag->x = x;
  drag->y = y;
  drag->time = time;
  if (drag->owner == Owner::shell) ask_page(s, drag);
  if (drag->owner == Owner::refused) gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

// Every delivery of a drag from another application passes here before WebKit's handler: the
// shell's own reading decides the drag, and WebKit, which asks again for each target it knows
// (and the source may answer each time otherwise), never gets one that names a file.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer state) {
  auto& s = *static_cast<DropState*>(state);
  const bool ours = s.drag && s.drag->context.get() == context;
  if (!ours || s.drag->owner != Owner::deciding) {
    if (gtk_drag_get_source_widget(context) != nullptr || !names_file(data)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (ours) refuse_drag(*s.drag);
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const auto drag = s.drag;
  if (read_local_files(data, *drag)) {
    drag->owner = Owner::shell;
    if (drag->paths.empty()) {
      gdk_drag_status(context, GdkDragAction(0), drag->time);
      return;
    }
    ask_page(s, drag);
    return;
  }
  // A file named in a form GLib reads as none of this machine's (another host, a space before
  // it, data of another type) is given to no one.
  if (names_file(data)) {
    refuse_drag(*drag);
    return;
  }
  // A link that is no file (a browser's http drag): WebKit's, from its first motion on. WebKit
  // has no class handler to chain to, so the motion is emitted again.
  drag->owner = Owner::webkit;
  gboolean handled = FALSE;
  g_signal_emit_by_name(widget, "drag-motion", context, drag->x, drag->y, drag->time, &handled);
}

// GTK emits drag-leave just before drag-drop too: the page hears of a leave only when no drop
// follows. WebKit's own handler sees the leave of a drag it has read (and ignores others).
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer state) {
  auto& s = *static_cast<DropState*>(state);
  if (!s.drag || s.drag->context.get() != context || s.drag->owner == Owner::webkit ||
      s.drag->owner == Owner::refused)
    return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  struct Later {
    GObjectPtr<WebKitWebView> view;
    std::shared_ptr<Drag> drag;
  };
  auto* later = new Later{GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(s.view))), s.drag};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* l = static_cast<Later*>(p);
        auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(l->view.get()), "vexa-drop"));
        if (state && state->drag == l->drag && !l->drag->dropped) {
          if (l->drag->owner == Owner::shell) call_page(*state, l->drag, "leave");
          forget(*state, l->drag);
        }
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer p) { delete static_cast<Later*>(p); });
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer state) {
  auto& s = *static_cast<DropState*>(state);
  if (!s.drag || s.drag->context.get() != context || s.drag->owner == Owner::webkit) return FALSE;
  const auto drag = s.drag;
  drag->dropped = true;
  drag->x = x;
  drag->y = y;
  drag->time = time;
  // Undecided or refused: WebKit, which may hold a part of the data, gets no drop either.
  if (drag->owner == Owner::deciding || drag->owner == Owner::refused) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    forget(s, drag);
  } else if (drag->asking) {
    drag->drop_waiting = true;
  } else {
    start_drop(s, drag);
  }
  return TRUE;
}

// Only the request that carries the current token is ours; every other one is WebKit's (its
// dialog, as a user's click on a file input opens).
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer state) {
  auto& s = *static_cast<DropState*>(state);
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  if (!types || !types[0] || types[1] || !std::string_view(types[0]).starts_with(kTokenPrefix)) return FALSE;
  // A spent token (a drop that gave up waiting) opens no dialog either.
  if (s.token.empty() || s.token != types[0]) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  // WebKit decodes percent escapes in these paths (a file named "a%20b" would become "a b",
  // another file or none), so a '%' goes as "%25".
  std::vector<std::string> escaped;
  std::vector<const gchar*> files;
  for (const auto& p : s.token_paths) {
    std::string e;
    for (char c : p) e += c == '%' ? std::string("%25") : std::string(1, c);
    escaped.push_back(std::move(e));
  }
  for (const auto& e : escaped) files.push_back(e.c_str());
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
  s.token.clear();
  s.token_paths.clear();
  return TRUE;
}

// The links of a document's drops go with it: when another document takes the view, its web
// process ends, or the view goes.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer state) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<DropState*>(state)->links.clear();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer state) {
  static_cast<DropState*>(state)->links.clear();
}

void on_destroy(GtkWidget*, gpointer state) { static_cast<DropState*>(state)->links.clear(); }

}  // namespace

void scrub_outgoing_drags(WebKitWebView* view) {
  g_signal_connect_after(view, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
}

DropFolder::~DropFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

DropFiles open_dropped_files(const std::vector<std::string>& paths, const std::string& parent) {
  DropFiles out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (!opens_as_regular_file(path)) continue;
    if (unicode::is_valid_utf8(path)) {
      out.paths.push_back(path);
      continue;
    }
    if (!out.links && unicode::is_valid_utf8(parent)) {
      std::string folder = parent + "/vexa-drop-XXXXXX";
      if (::mkdtemp(folder.data())) out.links = std::make_shared<DropFolder>(std::move(folder));
    }
    if (!out.links) continue;
    // A folder per file: two names can show the same.
    const std::string folder = out.links->path() + "/" + std::to_string(i);
    const std::string link = folder + "/" + unicode::lossy_utf8(path.substr(path.rfind('/') + 1));
    if (::mkdir(folder.c_str(), 0700) == 0 && ::symlink(path.c_str(), link.c_str()) == 0) out.paths.push_back(link);
  }
  return out;
}

void take_desktop_drops(WebKitWebView* view, std::string local_origin) {
  auto* state = new DropState{.view = view, .local_origin = std::move(local_origin)};
  g_object_set_data_full(G_OBJECT(view), "vexa-drop", state, [](gpointer p) { delete static_cast<DropState*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), state);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), state);
}

}  // namespace vexa::fw::detail
