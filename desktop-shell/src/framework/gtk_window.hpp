#pragma once
// The GTK side of one window: a GtkWindow holding one WebKitWebView. Internal to the framework.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "common/result.hpp"

#include "framework/shared.hpp"

namespace vexa::fw::detail {

struct NativeWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The windows live on the main thread only.
NativeWindow* find_window(std::string_view label);
NativeWindow* find_window_of_view(WebKitWebView* view);

// Whether the shell has started to exit; main thread only.
bool exit_started();

// A bridge request that passed the key check, from here on held until its answer: the command
// runs on the command thread after every one queued before it, and the answer goes out on the
// main thread in the same order, only while the page that sent the request still waits for it.
void queue_call(WebKitURISchemeRequest* request, const std::shared_ptr<AppShared>& shared, std::string command,
                const NativeWindow* window);
// A request the access check refused: its error is the answer, given in its turn; nothing runs.
void queue_refusal(WebKitURISchemeRequest* request, const std::shared_ptr<AppShared>& shared, std::string text);
// The reply as the page reads it: JSON with 200, or the error text with 400.
void answer_request(WebKitURISchemeRequest* request, Result<std::string> reply);

// Registers the "vexa" scheme on the context and answers it: assets and bridge requests.
void install_scheme(WebKitWebContext* context, const std::shared_ptr<AppShared>& shared);
// The bridge object injected into the top frame of local documents at document start.
std::string bridge_script(const AppShared& shared);
// The origin whose documents get the bridge, are local and may read its answers: ours, or in
// the development build the development server's.
std::string local_origin(const Context& context);

inline constexpr const char* kScheme = "vexa";
inline constexpr const char* kLocalOrigin = "vexa://localhost";
inline constexpr const char* kIpcPath = "/__vexa_ipc__";
// The bridge key travels only in this header: outside the CORS-safelisted set, so a no-cors
// request cannot carry it, and a cross-origin request that does is a cors one, which names its
// sender in Origin.
inline constexpr const char* kKeyHeader = "Vexa-Bridge-Key";

}  // namespace vexa::fw::detail
