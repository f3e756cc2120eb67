#pragma once
// The GStreamer source element for "vexa" addresses: a seekable byte source of known size that
// reads an entry of the asset table through the media channel.
#include <gmodule.h>
#include <gst/gst.h>

namespace vexa::media_channel {

// Registers the element with a GStreamer that is already initialised.
bool register_source_now();

}  // namespace vexa::media_channel

// The plugin description GStreamer finds when it scans the extension's folder (the element is
// the same code, in the same loaded library).
extern "C" G_MODULE_EXPORT const GstPluginDesc* gst_plugin_vexa_media_get_desc(void);
