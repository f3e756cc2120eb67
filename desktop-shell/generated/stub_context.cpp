#include <array>
#include <string_view>

#include "lib/app_config.hpp"

namespace vexa {
namespace {

constexpr std::string_view kMain[] = {"main"};
constexpr fw::Grant kLocalMain[] = {{fw::OriginKind::local, kMain, {}}};
constexpr fw::AclEntry kEntries[] = {
    {"engine_url", kLocalMain},
    {"plugin:window|set_title", kLocalMain},
    {"plugin:window|show", kLocalMain},
};
const fw::AccessTable kAccess{kEntries};

class StubAssets final : public fw::AssetProvider {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(std::string_view)>&) const override {}
  std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
  fw::AssetResponse serve(std::string_view) const override {
    return {"<!doctype html><title>Vexa Studio</title><h1>Vexa Studio</h1>", "text/html"};
  }
};
const StubAssets kAssets;

constexpr fw::WindowSpec kWindows[] = {{.label = "main", .url = "index.html", .title = "Vexa Studio",
                                        .width = 1440, .height = 900, .min_width = 1024, .min_height = 640,
                                        .visible = false}};

}  // namespace

fw::Context generate_context() {
  fw::Context c;
  c.product_name = "Vexa Studio";
  c.version = "0.6.61";
  c.semver = {0, 6, 61, {}, {}};
  c.identifier = "app.vexastudio.desktop";
  c.dev_url = "http://localhost:5173/";
#ifdef VEXA_RELEASE
  c.assets = &kAssets;
#else
  c.dev = true;
#endif
  c.windows = kWindows;
  c.access = &kAccess;
  return c;
}

}  // namespace vexa
