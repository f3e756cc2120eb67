#pragma once
// The pages' side of an exit: each page is closed the way WebKit offers (its beforeunload,
// pagehide and unload handlers run), its web process ends, and the storage process writes what
// the pages stored before it ends too. All of it within a few seconds, so a hung page cannot
// hold the exit. Internal to the framework.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <vector>

namespace vexa::fw::detail {

inline constexpr std::chrono::milliseconds kPageExitBound{4000};

// kPageExitBound, unless a test's shell set a bound of its own.
std::chrono::milliseconds page_exit_bound();

// Closes every view, then destroys the windows (`destroy_windows`), releases `contexts` (the
// caller's references) and waits for WebKit's helper processes to end; then calls `done` once,
// at the latest after page_exit_bound().
void close_pages(std::vector<WebKitWebView*> views, std::vector<WebKitWebContext*> contexts,
                 std::function<void()> destroy_windows, std::function<void()> done);

}  // namespace vexa::fw::detail
