// The release record carries the stand-in front end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/app_config.hpp"
#include "vexa_app_assets.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReleaseAssets, PagesOfTheFrontEnd) {
  ASSERT_EQ(vexa::generate_context().assets, &vexa::generated::vexa_app_assets);
  const auto* assets = &vexa::generated::vexa_app_assets;
  auto root = assets->serve("/");
  EXPECT_EQ(root.mime, "text/html; charset=utf-8");
  EXPECT_NE(root.body.find("Vexa Studio"), std::string::npos);
  EXPECT_NE(root.body.find("id=\"engine-url\""), std::string::npos);
  EXPECT_EQ(assets->serve("/projects").body, root.body);
  auto headless = assets->serve("/headless");
  EXPECT_NE(headless.body, root.body);
  EXPECT_EQ(headless.body, assets->get("/headless.html").value());
  ASSERT_TRUE(assets->get("/.gitkeep").has_value());
  EXPECT_TRUE(assets->get("/.gitkeep")->empty());
}

TEST(ReleaseAssets, EveryDistFileIsEmbeddedAndEveryScriptHashed) {
  const char* src = std::getenv("VEXA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const auto* assets = vexa::generate_context().assets;
  std::size_t files = 0, scripts = 0;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(src) / "studio-editor/dist")) {
    if (!e.is_regular_file()) continue;
    ++files;
    auto key = "/" + e.path().lexically_relative(fs::path(src) / "studio-editor/dist").generic_string();
    std::stringstream s;
    s << std::ifstream(e.path(), std::ios::binary).rdbuf();
    EXPECT_EQ(assets->get(key).value_or("<missing>"), s.str()) << key;
    scripts += key.ends_with(".js");
  }
  std::size_t listed = 0;
  assets->for_each([&](std::string_view) { ++listed; });
  EXPECT_EQ(listed, files);
  EXPECT_GE(scripts, 1u);
  EXPECT_EQ(assets->csp_hashes("/index.html").size(), scripts);
}

}  // namespace
