// The "vexa" scheme: serves the asset table for GET and carries the page's commands for POST to
// the bridge path. A bridge request runs the key check, the origin kind and the access check
// here; its command then runs on the command thread (bridge_calls.cpp), and the request is
// answered at most once, in arrival order, on the main thread.
#include <libsoup/soup.h>

#include <string.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/text.hpp"
#include "framework/access.hpp"
#include "framework/asset_stream.hpp"
#include "framework/gobject_ptr.hpp"
#include "framework/gtk_window.hpp"
#include "platform/large_buffers.hpp"

namespace vexa::fw::detail {
namespace {

// Requests that carried a wrong key: kept unanswered, so a forger learns nothing.
std::vector<GObjectPtr<WebKitURISchemeRequest>> g_unanswered;

// The one origin whose documents may read our answers (set when the scheme is installed).
std::string g_allowed_reader;

void finish_stream(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t size,
                   const char* content_type, guint status, const char* reason) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", g_allowed_reader.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The page's fetch sees only these headers, not the content type above, and the WebAssembly
  // loader's streaming compile refuses a response without application/wasm among them.
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The web view does not hand preflights to scheme handlers today (measured, pinned in the
// origin tests); should one come, only the local origin is allowed to send the key header.
void answer_preflight(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* sender = asked ? soup_message_headers_get_one(asked, "Origin") : nullptr;
  const bool local = sender && g_allowed_reader == sender;
  GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), local ? 204 : 403, local ? "No Content" : "Forbidden");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (local) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", g_allowed_reader.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    const std::string allowed = std::string("Content-Type, ") + kKeyHeader;
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", allowed.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, std::string body, const char* content_type, guint status,
            const char* reason) {
  auto* heap = new std::string(std::move(body));
  // The web view reads the body straight from this string; once it is done, a large one goes
  // back for the next large reply.
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) {
    auto* body = static_cast<std::string*>(p);
    platform::give_back_buffer(std::move(*body));
    delete body;
  }, heap);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gsize size = g_bytes_get_size(bytes);
  g_bytes_unref(bytes);
  finish_stream(request, stream.get(), size, content_type, status, reason);
}

void reply_ok(WebKitURISchemeRequest* request, std::string json) {
  finish(request, std::move(json), "application/json", 200, "OK");
}

void reply_err(WebKitURISchemeRequest* request, std::string text) {
  finish(request, std::move(text), "text/plain; charset=utf-8", 400, "Bad Request");
}

// Value of `name` in a query string ("a=1&b=2"), percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void handle_bridge(WebKitURISchemeRequest* request, const std::shared_ptr<AppShared>& shared, std::string_view query) {
  // The key counts only in its header, never in the address: a no-cors request (which the web
  // view sends cross-origin without an Origin header) cannot carry the header at all.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
  if (!key || !constant_time_equal(key, shared->bridge_key)) {
    // Bounded, so a page that keeps forging cannot grow the shell without limit; the oldest
    // forged request then ends as a failed load, still without any command's answer.
    if (g_unanswered.size() >= 256) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"));
      webkit_uri_scheme_request_finish_error(g_unanswered.front().get(), error.get());
      g_unanswered.erase(g_unanswered.begin());
    }
    g_unanswered.emplace_back(GObjectPtr<WebKitURISchemeRequest>(
        static_cast<WebKitURISchemeRequest*>(g_object_ref(request))));
    return;
  }
  auto command = query_value(query, "cmd").value_or("");
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  NativeWindow* window = view ? find_window_of_view(view) : nullptr;
  // The origin of the document that sent the request, never the view's address (which changes
  // under a request and says nothing of frames). A request that carries the key header is a
  // same-origin or cors one; the web view names the sender of every cross-origin cors request in
  // Origin, which page script cannot set, so without it the sender is of the scheme's own origin.
  const char* sender = soup_message_headers_get_one(headers, "Origin");
  OriginKind origin = origin_kind(sender ? sender : kLocalOrigin, local_origin(shared->context));
  std::string_view label = window ? std::string_view(window->label) : std::string_view();

  if (auto allowed = check_access(*shared->context.access, command, label, label, origin); !allowed) {
    queue_refusal(request, shared, allowed.error());
    return;
  }
  queue_call(request, shared, std::move(command), window);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shared = *static_cast<std::shared_ptr<AppShared>*>(data);
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  std::string_view path = path_c ? path_c : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view uri_view = uri ? uri : "";
  std::string_view query;
  if (auto q = uri_view.find('?'); q != std::string_view::npos) {
    query = uri_view.substr(q + 1);
    if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  }
  if (method && std::strcmp(method, "POST") == 0 && path == kIpcPath) {
    handle_bridge(request, shared, query);
    return;
  }
  if (method && std::strcmp(method, "OPTIONS") == 0 && path == kIpcPath) {
    answer_preflight(request);
    return;
  }
  if (!shared->context.assets) {
    // The development build serves no files of its own.
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded assets"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // Decoded as the web view reads: the first bytes go out at once, whatever the entry's size.
  auto asset = shared->context.assets->open(path);
  std::string mime(asset.mime);
  GObjectPtr<GInputStream> stream(asset_stream_new(std::move(asset.body)));
  finish_stream(request, stream.get(), asset.size, mime.c_str(), 200, "OK");
}

}  // namespace

void answer_request(WebKitURISchemeRequest* request, Result<std::string> reply) {
  if (reply) {
    reply_ok(request, std::move(*reply));
  } else {
    reply_err(request, std::move(reply.error()));
  }
}

std::string local_origin(const Context& context) {
  return context.dev ? origin_of(context.dev_url) : std::string(kLocalOrigin);
}

void install_scheme(WebKitWebContext* context, const std::shared_ptr<AppShared>& shared) {
  g_allowed_reader = local_origin(shared->context);
  auto* holder = new std::shared_ptr<AppShared>(shared);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, holder,
                                         [](gpointer p) { delete static_cast<std::shared_ptr<AppShared>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Media elements read the table's entries through the web-process extension, past the loader's
  // origin checks and the canvas's taint, so documents of other origins must not reach the
  // entries at all: only documents of the scheme load its addresses (subresources and
  // navigations alike). The development build's page is of another origin and sends its bridge
  // calls here, and it serves no entries.
  if (!shared->context.dev) webkit_security_manager_register_uri_scheme_as_display_isolated(security, kScheme);
}

std::string bridge_script(const AppShared& shared) {
  std::string endpoint = std::string(kLocalOrigin) + kIpcPath;
  // Replies are data: JSON.parse of the body, never evaluated as script. A rejection carries the
  // error text as a plain string. The allow list that limits the script to local documents
  // cannot name a port, so the script checks the document's whole origin before anything else.
  return "(function(){\n" + local_origin_check(local_origin(shared.context)) +
         "const endpoint=" + nlohmann::json(endpoint).dump() + ";\n"
         "const key=" + nlohmann::json(shared.bridge_key).dump() + ";\n"
         "function invoke(cmd,args){\n"
         " let body;\n"
         " try{body=JSON.stringify(args===undefined?{}:args);}catch(e){return Promise.reject(String(e));}\n"
         " return fetch(endpoint+'?cmd='+encodeURIComponent(String(cmd)),"
         "{method:'POST',body:body,headers:{'Content-Type':'text/plain'," + nlohmann::json(kKeyHeader).dump() +
         ":key},cache:'no-store'})\n"
         "  .then(function(r){return r.text().then(function(t){if(r.ok)return t.length?JSON.parse(t):null;throw t;});});\n"
         "}\n"
         "Object.defineProperty(window,'__VEXA_BRIDGE__',{value:Object.freeze({invoke:invoke}),"
         "writable:false,configurable:false,enumerable:false});\n"
         "})();";
}

}  // namespace vexa::fw::detail
