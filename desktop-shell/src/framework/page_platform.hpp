#pragma once
// The web platform the page gets beyond WebKit's defaults: the storage interface, the
// origin-private file system and WebGL in workers. Internal to the framework.
#include <webkit2/webkit2.h>

namespace vexa::fw::detail {

void enable_page_platform(WebKitSettings* settings);

// The share of the data folder's disk that one origin's storage may take, and that all origins'
// storage together may take. WebKit's default is a fixed 1000 MiB per origin, which one video
// project's proxies and scratch files fill.
inline constexpr double kOriginStorageRatio = 0.5;
inline constexpr double kTotalStorageRatio = 0.8;

}  // namespace vexa::fw::detail
