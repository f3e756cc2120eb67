#pragma once
// Files across the border between the desktop and the page, decided by what the page is:
// - a drag that starts in the view never carries a local file out (nor onto the page's own
//   file inputs), whatever the window's configuration says;
// - with drag-and-drop on, files dragged in from another application reach a document of the
//   local origin as disk-backed File objects, through a file chooser request of our own that no
//   dialog answers. Other drags stay WebKit's. Internal to the framework.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace vexa::fw::detail {

// Removes every file: URI from the data a drag started in `view` hands out.
void scrub_outgoing_drags(WebKitWebView* view);

// Takes over drags of local files from other applications over `view`.
void take_desktop_drops(WebKitWebView* view, std::string local_origin);

// The text of a uri-list without its file: lines; the same text when it has none.
std::string uri_list_without_files(std::string_view list);
// Whether `text` holds a file: URI anywhere (a "file:" that starts a word and goes on, any case).
bool mentions_file_uri(std::string_view text);

}  // namespace vexa::fw::detail
