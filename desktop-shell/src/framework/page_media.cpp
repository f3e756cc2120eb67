#include "framework/page_media.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace vexa::fw::detail {

// AudioData.copyTo into the layout the data already has (f32 to f32, s16-planar to s16-planar,
// ...) takes WebKit's direct-copy path, which frees a GstAudioInfo from gst_audio_info_copy()
// (slice memory) with g_free(): this WebKit (2.50) imports no gst_audio_info_free, and upstream's
// GUniquePtrGStreamer.h now names that deleter for GstAudioInfo. Before GLib 2.76 the slice
// allocator is not malloc, so the web process ends in "free(): invalid pointer". With the slice
// allocator switched to malloc, as GLib 2.76 and later always are, the same free is sound.
// No WebKit release is known to carry the fix, so this follows GLib's version alone.
bool media_needs_plain_malloc(Version glib) { return glib < Version{2, 76, 0}; }

// Before 2.52 (WebKit bug 321913, "Ensure GStreamer is initialized when creating
// PlatformRawAudioData"), `new AudioData()` before anything initialised GStreamer ends the web
// process ("type id '0' is invalid"), and so does a worker's VideoDecoder that is the web
// process's first media use ("gst_register_core_elements: code should not be reached").
bool media_needs_early_gstreamer(Version webkit) { return webkit < Version{2, 52, 0}; }

void prepare_web_process_media() {
  if (!media_needs_plain_malloc({glib_major_version, glib_minor_version, glib_micro_version})) return;
  // The web processes inherit the environment; a value of the user's own is kept beside ours.
  std::string value = g_getenv("G_SLICE") ? g_getenv("G_SLICE") : "";
  if (value.find("always-malloc") != std::string::npos) return;
  value = value.empty() ? "always-malloc" : value + ",always-malloc";
  g_setenv("G_SLICE", value.c_str(), TRUE);
}

std::string media_start_script(std::string_view local_origin) {
  if (!media_needs_early_gstreamer({webkit_get_major_version(), webkit_get_minor_version(),
                                    webkit_get_micro_version()})) {
    return {};
  }
  // A one-pixel VideoFrame is the cheapest call found that initialises GStreamer (about as
  // costly as gst_init itself; canPlayType also scans every codec). Running at document start,
  // it comes before any script of the page, so before any worker the page starts.
  return "(function(){\n"
         "if(location.protocol+'//'+location.host!==" + nlohmann::json(local_origin).dump() + ")return;\n"
         "if(typeof VideoFrame!=='function')return;\n"
         "try{new VideoFrame(new Uint8Array(4),{format:'RGBA',codedWidth:1,codedHeight:1,timestamp:0}).close();}"
         "catch(e){}\n"
         "})();";
}

}  // namespace vexa::fw::detail
