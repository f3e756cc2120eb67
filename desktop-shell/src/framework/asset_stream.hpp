#pragma once
// A GInputStream over an asset body, so the web view pulls the body as it reads instead of
// waiting for all of it. Internal to the framework.
#include <gio/gio.h>

#include <memory>

#include "framework/context.hpp"

namespace vexa::fw::detail {

// Takes the body. Reads fill the caller's buffer straight from it, on the caller's thread: the
// stream is pollable and always ready, so the web view's asynchronous reads run inline on the
// main loop like those of a memory stream. A body error becomes G_IO_ERROR_INVALID_DATA.
GInputStream* asset_stream_new(std::unique_ptr<AssetBody> body);

}  // namespace vexa::fw::detail
