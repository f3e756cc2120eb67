#pragma once
// The page's permission requests. Camera and microphone for the local page are the user's
// choice, asked in a small modal dialog and kept until the program ends; the local page reads
// the clipboard on the user's gesture while it holds no document of another origin, and device
// names once a capture device was allowed.
// Pointer lock keeps WebKit's own answer; every other origin and every other kind of request is
// refused. Internal to the framework.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vexa::fw::detail {

inline constexpr const char* kCaptureDialogTitle = "Microphone and camera";

void answer_permission_requests(WebKitWebView* view, GtkWindow* parent, std::string local_origin);

}  // namespace vexa::fw::detail
