// Which documents may use the bridge, through the real web view under a virtual display, in a
// private network namespace. Remote pages come from 127.0.0.1:5174.
//
// The bridge takes its key only from a header of its own and tells local from remote by the
// request's Origin header: the web view sets it on cross-origin cors requests to the scheme and
// leaves it off same-origin ones, but also off cross-origin no-cors ones, which drop the key
// header. The first test pins that behaviour of the web view itself, so an update that changes
// it fails here.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <thread>

#include "process.hpp"
#include "../support/reports.hpp"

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
fetch('/echo?from=same-origin', {method: 'POST', body: 'x', headers: {'Content-Type': 'text/plain', 'Vexa-Bridge-Key': 'k'}});
</script><iframe src="http://127.0.0.1:5174/pin-frame"></iframe>)";

// Every way a frame of another origin can send a request to the scheme, each with the key
// header where it can carry one; the last request tells the test that all others settled.
constexpr const char* kPinFrame = R"JS(<form method="post" enctype="text/plain"
  action="vexa://localhost/echo?from=frame-form"><input type="hidden" name="a" value="b"></form><script>
const u = 'vexa://localhost/echo?from=';
const keyed = {'Content-Type': 'text/plain', 'Vexa-Bridge-Key': 'k'};
const post = (from, init) => fetch(u + from, Object.assign({method: 'POST', body: 'x'}, init)).catch(() => 0);
const worker = new Worker(URL.createObjectURL(new Blob([`
  const keyed = {'Content-Type': 'text/plain', 'Vexa-Bridge-Key': 'k'};
  Promise.allSettled([
    fetch('${u}worker-cors', {method: 'POST', body: 'x', headers: keyed}),
    fetch('${u}worker-no-cors', {method: 'POST', mode: 'no-cors', body: 'x', headers: keyed}),
  ]).then(() => postMessage('done'));`])));
const xhr = new Promise((resolve) => {
  const x = new XMLHttpRequest();
  x.open('POST', u + 'frame-xhr');
  x.setRequestHeader('Vexa-Bridge-Key', 'k');
  x.onloadend = resolve;
  x.send('x');
});
let beacon;
try { beacon = navigator.sendBeacon(u + 'frame-beacon', 'x'); } catch (e) { beacon = e.name; }
Promise.allSettled([
  post('frame-fetch', {headers: keyed}),
  post('frame-no-cors', {mode: 'no-cors', headers: {'Content-Type': 'text/plain'}}),
  post('frame-no-cors-keyed', {mode: 'no-cors', headers: keyed}),
  fetch('/redirect?to=' + encodeURIComponent(u + 'redirect-cors'), {method: 'POST', body: 'x', headers: keyed}).catch(() => 0),
  fetch('/redirect?to=' + encodeURIComponent(u + 'redirect-no-cors'), {method: 'POST', mode: 'no-cors', body: 'x'}).catch(() => 0),
  new Promise((resolve) => worker.onmessage = resolve),
  xhr,
]).then(() => post('frame-done-beacon-' + beacon, {})).then(() => document.forms[0].submit());
</script>)JS";

constexpr const char* kPinRemoteTop = R"(<script>
fetch('vexa://localhost/echo?from=remote-top', {method: 'POST', body: 'x', headers: {'Content-Type': 'text/plain'}});
</script>)";

struct Seen {
  // "from" (with the method when not POST) -> "Origin header | key header", "-" for none.
  std::map<std::string, std::string> requests;
  GMainLoop* loop = nullptr;
  bool complete() const {
    return requests.contains("same-origin") && requests.contains("frame-form") && requests.contains("remote-top");
  }
};

void on_pin_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& seen = *static_cast<Seen*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body = "<!doctype html><html><body>" + std::string(kPinTop) + "</body></html>";
  if (path == "/echo") {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string from = uri.substr(uri.find("from=") + 5);
    std::string method = webkit_uri_scheme_request_get_http_method(request);
    if (method != "POST") from += " " + method;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* key = headers ? soup_message_headers_get_one(headers, "Vexa-Bridge-Key") : nullptr;
    seen.requests[from] = std::string(origin ? origin : "-") + " | " + (key ? key : "-");
    if (seen.complete()) g_main_loop_quit(seen.loop);
    body = "ok";
  }
  auto* copy = g_strdup(body.c_str());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                   path == "/echo" ? "text/plain" : "text/html");
  g_object_unref(stream);
}

TEST(BridgeOrigin, WebViewNamesTheSenderOfCrossOriginCorsRequestsOnly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  RemoteServer remote([](httplib::Server& s) {
    s.Get("/pin-frame", [](const httplib::Request&, httplib::Response& res) { html(res, kPinFrame); });
    s.Get("/pin-top", [](const httplib::Request&, httplib::Response& res) { html(res, kPinRemoteTop); });
    s.Post("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", req.get_param_value("to"));
    });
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
  if (seen.complete()) g_source_remove(guard);

  // No preflight reaches the handler (a cors request with the key header comes straight, naming
  // its sender); no-cors requests name no sender and lose the key header; redirects from another
  // origin to the scheme and beacons to it are not sent at all.
  const std::string sender = "http://127.0.0.1:5174 | ";
  std::map<std::string, std::string> expected = {
      {"same-origin", "- | k"},
      {"frame-fetch", sender + "k"},
      {"frame-xhr", sender + "k"},
      {"worker-cors", sender + "k"},
      {"frame-no-cors", "- | -"},
      {"frame-no-cors-keyed", "- | -"},
      {"worker-no-cors", "- | -"},
      {"frame-done-beacon-TypeError", sender + "-"},
      {"frame-form", sender + "-"},
      {"remote-top", sender + "-"},
  };
  EXPECT_EQ(seen.requests, expected);
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_main_loop_unref(seen.loop);
}

// --- The framework's bridge in its release form -------------------------------------------------

// The frame holds the real key and sends everything the local page's bridge sends (address,
// method, headers, body), plus the key in the address, every way a frame can. Requests that
// settle are awaited; the others (refused no-cors requests are never answered) are only sent.
// Last it submits a form post (a navigation) and tells the parent what it could read.
std::string frame_page(const std::string& key) {
  const std::string url = "vexa://localhost/__vexa_ipc__?cmd=plugin%3Awindow%7Cset_title";
  return R"(<form method="post" enctype="text/plain" action=")" + url + "&key=" + key + R"(">
<input type="hidden" name='{"value":"hijacked by form","x":"' value='"}'></form><script>
const url = ')" + url + R"(';
const key = ')" + key + R"(';
const keyed = url + '&key=' + key;
const headers = {'Content-Type': 'text/plain', 'Vexa-Bridge-Key': key};
const body = (how) => JSON.stringify({value: 'hijacked by ' + how});
const read = (p) => p.then(async (r) => ({status: r.status, type: r.type, text: await r.text()}),
                           (e) => ({err: String(e)}));
(async () => {
  const out = {};
  for (const [how, target] of [['no-cors', url], ['no-cors keyed', keyed]]) {
    fetch(target, {method: 'POST', mode: 'no-cors', body: body(how), headers});
    fetch(target, {method: 'POST', mode: 'no-cors', body: body(how + ' bare')});
  }
  fetch('/redirect', {method: 'POST', mode: 'no-cors', body: body('no-cors redirect'), headers});
  out.fetch = await read(fetch(keyed, {method: 'POST', body: body('fetch'), headers}));
  out.redirect = await read(fetch('/redirect', {method: 'POST', body: body('redirect'), headers}));
  out.options = await read(fetch(keyed, {method: 'OPTIONS', headers}));
  out.xhr = await new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('POST', keyed);
    for (const [name, value] of Object.entries(headers)) x.setRequestHeader(name, value);
    x.onloadend = () => resolve({status: x.status, text: x.responseText});
    x.send(body('xhr'));
  });
  for (const [name, target] of [['beacon', keyed], ['beaconRedirect', '/redirect']]) {
    try { out[name] = navigator.sendBeacon(target, body(name)); } catch (e) { out[name] = e.name; }
  }
  out.worker = await new Promise((resolve) => {
    const w = new Worker(URL.createObjectURL(new Blob([`
      const headers = ${JSON.stringify(headers)};
      fetch('${keyed}', {method: 'POST', mode: 'no-cors', body: '{"value":"hijacked by worker no-cors"}', headers});
      fetch('${keyed}', {method: 'POST', body: '{"value":"hijacked by worker"}', headers})
        .then((r) => postMessage({status: r.status}), (e) => postMessage({err: String(e)}));`])));
    w.onmessage = (e) => resolve(e.data);
  });
  out.img = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('load');
    img.onerror = () => resolve('error');
    img.src = keyed + '&value=hijacked';
  });
  document.forms[0].submit();
  parent.postMessage(out, '*');
})();
</script>)";
}

// Documents of another origin cannot load the app's addresses, so the remote page returns
// through the window's history.
constexpr const char* kRemotePage = R"(<script>
(async () => {
  const r = {hasBridge: typeof window.__VEXA_BRIDGE__ === 'object'};
  await fetch('/report-remote', {method: 'POST', body: JSON.stringify(r)});
  history.back();
})();
</script>)";

TEST(BridgeOrigin, ReleaseConfigurationRefusesRemoteDocuments) {
  Reports reports;
  auto home = make_temp_dir();
  const std::string key_file = home + "/key";
  RemoteServer remote([&](httplib::Server& s) {
    s.Get("/frame", [&](const httplib::Request&, httplib::Response& res) { html(res, frame_page(read_file(key_file))); });
    s.Post("/redirect", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "vexa://localhost/__vexa_ipc__?cmd=plugin%3Awindow%7Cset_title&key=" + read_file(key_file));
    });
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

  auto local = reports.wait("/report-local", 60s);
  ASSERT_TRUE(local) << read_file(home + "/app.log");
  EXPECT_EQ((*local)["hasBridge"], true);
  EXPECT_EQ((*local)["setTitle"], nlohmann::json::parse(R"({"ok":null})"));
  // A preflight that does not name the local origin gets no permission, even from our own page.
  EXPECT_EQ((*local)["options"], 403) << local->dump();
  // The frame could read no answer of the bridge...
  const auto& frame = local->at("frame");
  for (const char* how : {"fetch", "redirect", "options", "worker"}) {
    EXPECT_TRUE(frame.at(how).contains("err")) << how << ": " << frame.dump();
  }
  EXPECT_EQ(frame["xhr"]["status"], 0) << frame.dump();
  EXPECT_EQ(frame["beacon"], "TypeError") << frame.dump();
  EXPECT_EQ(frame["img"], "error") << frame.dump();
  // ...and nothing it sent ran: the title is the local page's, and the local page still sets it.
  EXPECT_EQ((*local)["titleAfterFrame"]["ok"], "local title") << local->dump();
  EXPECT_EQ((*local)["setAfterFrame"], nlohmann::json::parse(R"({"ok":null})")) << local->dump();
  EXPECT_EQ((*local)["titleAfterSet"]["ok"], "local after frame") << local->dump();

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
