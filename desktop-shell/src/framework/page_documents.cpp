#include "framework/page_documents.hpp"

#include "framework/access.hpp"
#include "framework/gobject_ptr.hpp"
#include "framework/shell_world.hpp"

namespace vexa::fw::detail {
namespace {

constexpr const char* kKey = "vexa-page-documents";

// A top document's commit reaches the UI process before that document's report, and a report
// before any request the document's script makes: all travel on the web process's one connection,
// in that order (measured). So only the report of a top document whose commit was seen starts the
// page over; any other top report and every document of another origin leave it foreign until
// the next one, whatever frame has left since. A page restored from the back-forward cache
// commits without a report: foreign.
struct PageDocuments {
  std::string local_origin;
  bool top_pending = false;  // a top document committed and has not reported yet
  bool only_local = false;
};

// Runs at the start of every document in every frame, in the shell's world, before any script
// of the page. `self.origin` is the document's own origin: an about:blank or srcdoc document has
// its creator's (where `location.origin` says "null"), a sandboxed one "null".
constexpr const char* kReportScript =
    "window.webkit.messageHandlers.vexaDocument.postMessage([window===top?'top':'frame',String(self.origin)]);";

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer view) {
  auto* docs = static_cast<PageDocuments*>(g_object_get_data(G_OBJECT(view), kKey));
  if (!docs) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  GObjectPtr<JSCValue> where(jsc_value_is_array(value) ? jsc_value_object_get_property_at_index(value, 0) : nullptr);
  GObjectPtr<JSCValue> origin_value(jsc_value_is_array(value) ? jsc_value_object_get_property_at_index(value, 1)
                                                              : nullptr);
  GCharPtr kind(where && jsc_value_is_string(where.get()) ? jsc_value_to_string(where.get()) : nullptr);
  GCharPtr origin(origin_value && jsc_value_is_string(origin_value.get()) ? jsc_value_to_string(origin_value.get())
                                                                          : nullptr);
  const bool local = origin && origin_kind(origin.get(), docs->local_origin) == OriginKind::local;
  const bool top = kind && std::string_view(kind.get()) == "top";
  if (top && docs->top_pending) {
    // The top document that came in: the page starts over from it.
    docs->top_pending = false;
    docs->only_local = local;
  } else if (!local || top) {
    // A document of another origin, or a top document no commit announced.
    docs->only_local = false;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto* docs = static_cast<PageDocuments*>(g_object_get_data(G_OBJECT(view), kKey));
  if (!docs || event != WEBKIT_LOAD_COMMITTED) return;
  // Nothing is known of the new top document until it reports itself.
  docs->top_pending = true;
  docs->only_local = false;
}

}  // namespace

void track_page_documents(WebKitWebView* view, std::string local_origin) {
  g_object_set_data_full(G_OBJECT(view), kKey, new PageDocuments{.local_origin = std::move(local_origin)},
                         [](gpointer p) { delete static_cast<PageDocuments*>(p); });
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new_for_world(kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                              kShellWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "vexaDocument", kShellWorld);
  // Tied to the view: the content manager may outlive it.
  g_signal_connect_object(content, "script-message-received::vexaDocument", G_CALLBACK(on_report), view,
                          GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

bool page_holds_only_local_documents(WebKitWebView* view) {
  auto* docs = static_cast<PageDocuments*>(g_object_get_data(G_OBJECT(view), kKey));
  return docs && docs->only_local;
}

}  // namespace vexa::fw::detail
