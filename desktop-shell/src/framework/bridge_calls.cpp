// A bridge request from its access check to its answer. The command runs on the command thread;
// the request stays with the main thread, held by a reference for the whole run, and is answered
// only if the page that sent it still waits: a page that reloaded, went elsewhere or closed
// meanwhile (or a shell that is exiting) has its answer dropped.
#include <string.h>

#include <cstring>
#include <optional>

#include <libsoup/soup.h>

#include "common/args.hpp"
#include "framework/body_buffer.hpp"
#include "framework/framework_commands.hpp"
#include "framework/gtk_window.hpp"

namespace vexa::fw::detail {
namespace {

struct BridgeCall {
  // Main thread only.
  WebKitURISchemeRequest* request = nullptr;  // held through the toggle reference below
  bool abandoned = false;
  GInputStream* body = nullptr;  // read on the command thread, released on the main thread

  // Set before the call is queued; read on the command thread.
  std::string command;
  std::string label;
  bool has_window = false;
  std::size_t length = 0;  // Content-Length, 0 when unknown
  std::string head;        // the body's first bytes when the main thread read them already
  std::optional<std::string> refusal;

  // Written on the command thread, read on the main thread after the hand-over.
  Result<std::string> reply = fail("");

  ~BridgeCall() { explicit_bzero(head.data(), head.size()); }
};

// Calls queued and not answered yet. Main thread only.
int g_in_flight = 0;

// The most of a framework command's body the main thread reads: a window command's arguments.
constexpr std::size_t kInlineBody = std::size_t{16} << 10;

// WebKit keeps each request it waits for in a table of its own and drops it from there once the
// request is answered or stopped (its page reloaded, went elsewhere or closed). While the call
// holds its toggle reference, that drop leaves ours the only reference, which is this callback.
void on_toggle(gpointer data, GObject*, gboolean is_last_ref) {
  if (is_last_ref) static_cast<BridgeCall*>(data)->abandoned = true;
}

// Reads the whole body (after `head`, its part read already) into `body`, followed by
// kArgsPadding bytes for the argument reader.
std::string_view read_body(std::string_view head, GInputStream* stream, std::size_t length, BodyBuffer& body) {
  std::string& buffer = body.get();
  std::size_t size = 0;
  if (!head.empty()) {
    if (buffer.size() < head.size() + kArgsPadding) body.resize(head.size() + kArgsPadding);
    std::memcpy(buffer.data(), head.data(), head.size());
    size = head.size();
  }
  if (stream) {
    std::size_t want = length > 0 ? length + 1 : std::size_t{1} << 16;
    if (buffer.size() < size + want + kArgsPadding) body.resize(size + want + kArgsPadding);
    for (;;) {
      if (buffer.size() - size < (1u << 16) + kArgsPadding) body.resize(buffer.size() * 2);
      gsize got = 0;
      std::size_t room = buffer.size() - size - kArgsPadding;
      if (!g_input_stream_read_all(stream, buffer.data() + size, room, &got, nullptr, nullptr)) break;
      size += got;
      if (got < room) break;
    }
  }
  if (size == 0) {
    // No body: an empty argument object.
    if (buffer.size() < 2 + kArgsPadding) body.resize(2 + kArgsPadding);
    buffer[0] = '{';
    buffer[1] = '}';
    size = 2;
  }
  std::memset(buffer.data() + size, 0, kArgsPadding);
  body.set_used(size);
  return std::string_view(buffer.data(), size);
}

// On the command thread, or on the main thread for a framework command with nothing ahead.
void run_command(const std::shared_ptr<AppShared>& shared, BridgeCall& call, std::string_view args_json) {
  AppHandle handle(shared);
  if (const FrameworkCommand* command = find_framework_command(call.command)) {
    if (!needs_main_thread(*command)) {
      call.reply = run_framework_command(*command, args_json, handle, call.has_window, nullptr);
      return;
    }
    const bool ran = shared->run_on_main([&] {
      // The window may have gone while earlier commands ran.
      const NativeWindow* window = call.has_window ? find_window(call.label) : nullptr;
      call.reply = run_framework_command(*command, args_json, handle, call.has_window,
                                         window ? window->window : nullptr);
    });
    if (!ran) call.reply = fail("cancelled");  // the shell is ending: nobody reads it
    return;
  }
  std::optional<Result<std::string>> reply;
  if (shared->handler) reply = shared->handler(call.command, args_json, handle);
  call.reply = reply ? std::move(*reply) : fail("Command " + call.command + " not found");
}

// On the command thread.
void run_call(const std::shared_ptr<AppShared>& shared, BridgeCall& call) {
  if (call.refusal) {
    call.reply = fail(std::move(*call.refusal));
    return;
  }
  BodyBuffer body;
  run_command(shared, call, read_body(call.head, call.body, call.length, body));
}

// On the main thread, in the order the calls were queued.
void answer(BridgeCall* call) {
  --g_in_flight;
  if (!call->abandoned && !exit_started()) answer_request(call->request, std::move(call->reply));
  g_object_remove_toggle_ref(G_OBJECT(call->request), on_toggle, call);
  if (call->body) g_object_unref(call->body);
  delete call;
}

void enqueue(const std::shared_ptr<AppShared>& shared, BridgeCall* call) {
  ++g_in_flight;
  g_object_add_toggle_ref(G_OBJECT(call->request), on_toggle, call);
  // A call dropped unrun (the shell is exiting) is released on the main loop all the same: the
  // request and its body held past the exit keep WebKit's network process from ending.
  shared->commands.push(
      [shared, call] {
        run_call(shared, *call);
        shared->post([call] { answer(call); });
      },
      [shared, call] { shared->post([call] { answer(call); }); });
}

}  // namespace

void queue_call(WebKitURISchemeRequest* request, const std::shared_ptr<AppShared>& shared, std::string command,
                const NativeWindow* window) {
  auto* call = new BridgeCall;
  call->request = request;
  call->command = std::move(command);
  if (window) {
    call->label = window->label;
    call->has_window = true;
  }
  // The body is read on the command thread.
  call->body = webkit_uri_scheme_request_get_http_body(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) call->length = static_cast<std::size_t>(length);
  }
  // The framework's own commands are instant and mostly GTK work: with no call ahead, one runs
  // here, which keeps the order and saves two trips between the threads. Their arguments are a
  // few bytes; only a bounded head of the body is read here, and a longer body goes to the
  // command thread after all.
  if (g_in_flight == 0 && find_framework_command(call->command)) {
    if (call->body) {
      call->head.reserve(kInlineBody + 1 + kArgsPadding);  // no reallocation leaves a copy unwiped
      call->head.resize(kInlineBody + 1);
      gsize got = 0;
      g_input_stream_read_all(call->body, call->head.data(), call->head.size(), &got, nullptr, nullptr);
      call->head.resize(got);
    }
    if (call->head.size() <= kInlineBody) {
      std::string& args = call->head;
      if (args.empty()) args = "{}";
      args.append(kArgsPadding, '\0');
      run_command(shared, *call, std::string_view(args.data(), args.size() - kArgsPadding));
      if (!exit_started()) answer_request(request, std::move(call->reply));
      if (call->body) g_object_unref(call->body);
      delete call;
      return;
    }
  }
  enqueue(shared, call);
}

void queue_refusal(WebKitURISchemeRequest* request, const std::shared_ptr<AppShared>& shared, std::string text) {
  if (g_in_flight == 0) {
    // Nothing ahead of it to wait for.
    if (!exit_started()) answer_request(request, fail(std::move(text)));
    return;
  }
  auto* call = new BridgeCall;
  call->request = request;
  call->refusal = std::move(text);
  enqueue(shared, call);
}

}  // namespace vexa::fw::detail
