#pragma once
// The web platform the page gets beyond WebKit's defaults: the storage interface and the
// origin-private file system. Internal to the framework.
#include <webkit2/webkit2.h>

namespace vexa::fw::detail {

void enable_page_platform(WebKitSettings* settings);

}  // namespace vexa::fw::detail
