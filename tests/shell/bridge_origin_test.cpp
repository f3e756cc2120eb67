// Which documents may use the bridge, through the real web view under a virtual display, in a
// private network namespace. Remote pages come from 127.0.0.1:5174.
//
// The bridge tells local from remote by the request's Origin header: the web view sets it on
// cross-origin requests to the scheme and leaves it off same-origin ones. The first test pins
// that behaviour of the web view itself, so an update that changes it fails here.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <thread>

#include "process.hpp"
#include "reports.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

// A server for remote pages on port 5174 of both loopback addresses.
class RemoteServer {
 public:
  explicit RemoteServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    if (!server_.bind_to_port("::", 5174)) throw std::runtime_error("cannot listen on port 5174");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RemoteServer() {
    server_.stop();
    thread_.join();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
};

void html(httplib::Response& res, const std::string& body) {
  res.set_content("<!doctype html><html><body>" + body + "</body></html>", "text/html");
}

// --- The web view's Origin header on requests to a custom scheme -------------------------------

constexpr const char* kPinTop = R"(<script>
fetch('/echo?from=same-origin', {method: 'POST', body: 'x', headers: {'Content-Type': 'text/plain'}});
</script><iframe src="http://127.0.0.1:5174/pin-frame"></iframe>)";

constexpr const char* kPinFrame = R"(<form method="post" enctype="text/plain"
  action="vexa://localhost/echo?from=frame-form"><input type="hidden" name="a" value="b"></form><script>
fetch('vexa://localhost/echo?from=frame-fetch', {method: 'POST', body: 'x', headers: {'Content-Type': 'text/plain'}})
  .finally(() => document.forms[0].submit());
</script>)";

constexpr const char* kPinRemoteTop = R"(<script>
fetch('vexa://localhost/echo?from=remote-top', {method: 'POST', body: 'x', headers: {'Content-Type': 'text/plain'}});
</script>)";

struct Seen {
  std::map<std::string, std::string> origins;  // "from" -> Origin header, "(none)" without one
  GMainLoop* loop = nullptr;
};

void on_pin_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& seen = *static_cast<Seen*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body = "<!doctype html><html><body>" + std::string(kPinTop) + "</body></html>";
  if (path == "/echo") {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string from = uri.substr(uri.find("from=") + 5);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    seen.origins[from] = origin ? origin : "(none)";
    if (seen.origins.size() == 4) g_main_loop_quit(seen.loop);
    body = "ok";
  }
  auto* copy = g_strdup(body.c_str());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   path == "/echo" ? "text/plain" : "text/html");
  g_object_unref(stream);
}

TEST(BridgeOrigin, WebViewNamesTheOriginOfCrossOriginPostsOnly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  RemoteServer remote([](httplib::Server& s) {
    s.Get("/pin-frame", [](const httplib::Request&, httplib::Response& res) { html(res, kPinFrame); });
    s.Get("/pin-top", [](const httplib::Request&, httplib::Response& res) { html(res, kPinRemoteTop); });
  });
  Seen seen;
  seen.loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Registered the way the framework registers its scheme.
  webkit_web_context_register_uri_scheme(context, "vexa", on_pin_request, &seen, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vexa");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vexa");

  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  auto* local_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  auto* remote_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  for (auto* view : {local_view, remote_view}) {
    gtk_widget_set_size_request(GTK_WIDGET(view), 400, 300);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  }
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(local_view, "vexa://localhost/");
  webkit_web_view_load_uri(remote_view, "http://127.0.0.1:5174/pin-top");
  // Not a timing assertion: only keeps a broken page from hanging the test.
  guint guard = g_timeout_add_seconds(60, [](gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, seen.loop);
  g_main_loop_run(seen.loop);
  if (seen.origins.size() == 4) g_source_remove(guard);

  std::map<std::string, std::string> expected = {
      {"same-origin", "(none)"},
      {"frame-fetch", "http://127.0.0.1:5174"},
      {"frame-form", "http://127.0.0.1:5174"},
      {"remote-top", "http://127.0.0.1:5174"},
  };
  EXPECT_EQ(seen.origins, expected);
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_main_loop_unref(seen.loop);
}

// --- The framework's bridge in its release form -------------------------------------------------

// The frame tries the real key by fetch, tells the parent what it saw, then tries again by a
// form post (a navigation, whose answer replaces the frame).
std::string frame_page(const std::string& key) {
  const std::string action = "vexa://localhost/__vexa_ipc__?cmd=plugin%3Awindow%7Cset_title&key=" + key;
  return R"(<form method="post" enctype="text/plain" action=")" + action + R"(">
<input type="hidden" name='{"value":"hijacked by form","x":"' value='"}'></form><script>
(async () => {
  let out;
  try {
    const r = await fetch(')" + action + R"(', {method: 'POST', body: JSON.stringify({value: 'hijacked'}),
                                           headers: {'Content-Type': 'text/plain'}});
    out = {status: r.status, text: await r.text()};
  } catch (e) { out = {err: String(e)}; }
  parent.postMessage(out, '*');
  document.forms[0].submit();
})();
</script>)";
}

constexpr const char* kRemotePage = R"(<script>
(async () => {
  const r = {hasBridge: typeof window.__VEXA_BRIDGE__ === 'object'};
  await fetch('/report-remote', {method: 'POST', body: JSON.stringify(r)});
  location.href = 'vexa://localhost/again.html';
})();
</script>)";

TEST(BridgeOrigin, ReleaseConfigurationRefusesRemoteDocuments) {
  Reports reports;
  auto home = make_temp_dir();
  const std::string key_file = home + "/key";
  RemoteServer remote([&](httplib::Server& s) {
    s.Get("/frame", [&](const httplib::Request&, httplib::Response& res) { html(res, frame_page(read_file(key_file))); });
    s.Get("/remote", [](const httplib::Request&, httplib::Response& res) { html(res, kRemotePage); });
    for (const char* name : {"/report-local", "/report-remote", "/report-again"}) {
      s.Post(name, [&reports, name](const httplib::Request& req, httplib::Response& res) {
        reports.put(name, req.body);
        res.set_content("ok", "text/plain");
      });
    }
  });
  auto app = spawn({VEXA_ORIGIN_APP, key_file},
                   {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CACHE_HOME", home + "/cache"}},
                   home + "/app.log");

  const std::string refused = "Command plugin:window|set_title not allowed by ACL";
  auto local = reports.wait("/report-local", 60s);
  ASSERT_TRUE(local) << read_file(home + "/app.log");
  EXPECT_EQ((*local)["hasBridge"], true);
  EXPECT_EQ((*local)["setTitle"], nlohmann::json::parse(R"({"ok":null})"));
  // The remote frame cannot read the bridge's answer, and its fetch ran nothing...
  EXPECT_TRUE(local->at("frameFetch").contains("err")) << local->dump();
  // ...nor did its form post, whose answer (now a document of our origin) is the refusal.
  EXPECT_EQ((*local)["frameForm"], refused) << local->dump();
  EXPECT_EQ((*local)["titleAfterFrame"]["ok"], "local title") << local->dump();

  auto away = reports.wait("/report-remote", 30s);
  ASSERT_TRUE(away);
  EXPECT_EQ((*away)["hasBridge"], false);

  auto again = reports.wait("/report-again", 30s);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["hasBridge"], true);
  EXPECT_EQ((*again)["title"]["ok"], "local again") << again->dump();

  kill_and_reap(app);
}

}  // namespace
}  // namespace vexa::test
