#pragma once
// What this web view needs so the page's WebCodecs audio and its workers' decoders do not end
// the web process: set before the first web process starts, or injected at document start into
// every frame. Each part is applied only to the library versions that need it. Internal to
// the framework.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace vexa::fw::detail {

// Library versions, as read at run time.
struct Version {
  unsigned major = 0, minor = 0, micro = 0;
  friend constexpr auto operator<=>(const Version&, const Version&) = default;
};

// Whether the web process needs GLib's slice allocator off (see the .cpp for why).
bool media_needs_plain_malloc(Version glib);
// Whether GStreamer must be ready before the page's first media use (the web-process extension
// starts it; the page waits for that start where it needs it sooner).
bool media_needs_early_gstreamer(Version webkit);

// Before any web context exists and before other threads start (it changes the environment the
// web processes inherit).
void prepare_web_process_media();

// The document-start script for every frame of every origin (a fault of one frame ends the web
// process all frames share; the script hands nothing out): the page's first media use waits for
// GStreamer's start where this WebKit needs it, and AudioData.copyTo from a frame offset is
// carried out from frame 0.
std::string media_start_script();

}  // namespace vexa::fw::detail
