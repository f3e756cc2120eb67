#pragma once
// A GInputStream over an asset body, so the web view pulls the body as it reads instead of
// waiting for all of it. Internal to the framework.
#include <gio/gio.h>

#include <cstdint>
#include <memory>

#include "framework/context.hpp"

namespace vexa::fw::detail {

// Bodies from this size on are decoded ahead on a thread of their own, a ring of 256 KiB ahead
// of the reader; smaller ones in the reads themselves.
inline constexpr std::uint64_t kReadAheadFrom = 1u << 20;

// Takes the body of `size` bytes. The stream is pollable, so the web view's asynchronous reads
// run on its main loop like those of a memory stream: a small body is decoded in the read, a
// large one copied out of the ring. A body error becomes G_IO_ERROR_INVALID_DATA.
GInputStream* asset_stream_new(std::unique_ptr<AssetBody> body, std::uint64_t size);

}  // namespace vexa::fw::detail
