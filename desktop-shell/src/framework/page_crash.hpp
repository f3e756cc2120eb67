#pragma once
// A page whose web process ended (a crash, the system's out-of-memory killer, a kill) is loaded
// again in a new one, so the editor comes back with what it stored. A page that keeps ending
// is not loaded again and again: after kCrashLimit ends within kCrashSpan the window shows a
// short message instead, and the shell runs on until the user closes the window. Internal to the
// framework.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace vexa::fw::detail {

inline constexpr int kCrashLimit = 3;
inline constexpr std::chrono::seconds kCrashSpan{60};

// Watches `view`, the one child of `window`. `exiting` says whether the shell is closing its
// pages, whose web processes then end on purpose. `start_url` is loaded when the view has no
// address of its own yet.
void reload_crashed_page(GtkWindow* window, WebKitWebView* view, std::string start_url, bool (*exiting)());

}  // namespace vexa::fw::detail
