#include "framework/page_platform.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "framework/test_seams.hpp"

namespace vexa::fw::detail {
namespace {

// navigator.storage with estimate(), the origin-private file system, its writable streams and
// the workers' synchronous access handles; WebGL on the workers' offscreen canvases. WebKit
// names its features by these identifiers; an older or newer WebKit may lack one, which costs
// only that interface.
constexpr std::array<std::string_view, 6> kFeatures = {
    "StorageAPI", "StorageAPIEstimate", "FileSystem", "FileSystemWritableStream", "AccessHandle",
    "AllowWebGLInWorkers"};

}  // namespace

void enable_page_platform(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  const gsize count = webkit_feature_list_get_length(features);
  for (std::string_view wanted : kFeatures) {
    bool found = false;
    for (gsize i = 0; i < count && !found; ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (wanted == webkit_feature_get_identifier(feature)) {
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
        found = true;
      }
    }
    if (!found) {
      std::fprintf(stderr, "this WebKit has no feature %.*s: the page goes without it\n",
                   static_cast<int>(wanted.size()), wanted.data());
    }
  }
  webkit_feature_list_unref(features);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (use_mock_capture_devices()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

}  // namespace vexa::fw::detail
