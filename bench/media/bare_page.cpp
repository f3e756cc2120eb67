// The floor for the page's start: a plain GTK window holding a WebKit view that loads a folder's
// index.html from a bare custom scheme, which answers a POST to /call at once (the floor for a
// bridge call). With --ready-line, the one-pixel VideoFrame that made GStreamer ready runs at
// document start, as the shell once did; with --script FILE, that script runs at document start
// in every frame; with --world-script FILE, in a named world; with --extensions DIR, the web
// process loads the web-process extensions in DIR.
//   bench_bare_page FOLDER [--ready-line] [--script FILE] [--world-script FILE] [--extensions DIR]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer folder) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "POST") == 0 && path == "/call") {
    static const char kAnswer[] = "{}";
    GInputStream* stream = g_memory_input_stream_new_from_data(kAnswer, 2, nullptr);
    webkit_uri_scheme_request_finish(request, stream, 2, "application/json");
    g_object_unref(stream);
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  gchar* body = nullptr;
  gsize size = 0;
  const std::string file = static_cast<const char*>(folder) + path;
  if (!g_file_get_contents(file.c_str(), &body, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   path.ends_with(".js") ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

constexpr char kReadyLine[] =
    "if(typeof VideoFrame==='function'){try{new VideoFrame(new Uint8Array(4),"
    "{format:'RGBA',codedWidth:1,codedHeight:1,timestamp:0}).close();}catch(e){}}";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, argv[1], nullptr);
  // As the shell's own scheme is, so that the page's POST to it is a plain same-origin fetch.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--extensions") == 0 && i + 1 < argc) {
      webkit_web_context_set_web_extensions_directory(context, argv[++i]);
      continue;
    }
    gchar* text = nullptr;
    const bool ready = std::strcmp(argv[i], "--ready-line") == 0;
    const bool world = std::strcmp(argv[i], "--world-script") == 0;
    if (!ready && (i + 1 >= argc || !g_file_get_contents(argv[i + 1], &text, nullptr, nullptr))) return 2;
    if (!ready) ++i;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bench-world", nullptr,
                                                 nullptr)
              : webkit_user_script_new(ready ? kReadyLine : text,
                                       ready ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(text);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
}
