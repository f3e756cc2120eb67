#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "repo_downloads/catalog.hpp"
#include "support.hpp"

namespace vexa::repo {
namespace {

using test::Sandbox;
namespace fs = std::filesystem;

TEST(Catalog, EmbeddedTextIsTheSourceFile) {
  // Stale objects would ship an old catalogue; the build embeds the file byte for byte.
  const char* src = std::getenv("VEXA_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "VEXA_SOURCE_DIR not set";
  std::ifstream in(fs::path(src) / "desktop-shell/src/repo_downloads/catalog.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(embedded_catalog_text(), s.str());
}

TEST(Catalog, ShapeOfTheBuiltInList) {
  const auto& items = load_catalog().items;
  ASSERT_EQ(items.size(), 98u);
  EXPECT_EQ(items.front().id, "framepack");
  EXPECT_EQ(items.back().id, "skills-awesome-agent-skills");
  std::set<std::string> ids, addons, detect_paths;
  std::size_t skills = 0, paths = 0;
  for (const auto& it : items) {
    EXPECT_TRUE(ids.insert(it.id).second) << it.id;
    if (it.kind == "addon") addons.insert(it.id);
    EXPECT_TRUE(it.kind == "repo" || it.kind == "addon") << it.id;
    skills += it.id.starts_with("skills-");
    EXPECT_LE(it.blurb.size(), 182u) << it.id;
    EXPECT_FALSE(it.owner.empty() || it.repo.empty() || it.nameAr.empty() || it.blurbAr.empty()) << it.id;
    for (char c : it.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << it.id;
    ASSERT_FALSE(it.detectPaths.empty()) << it.id;
    for (const auto& p : it.detectPaths) {
      EXPECT_TRUE(p.starts_with("/opt/VexaStudio/")) << p;
      EXPECT_EQ(p.find('\\'), std::string::npos) << p;
      // A copy installed for one entry must not count as another's.
      EXPECT_TRUE(detect_paths.insert(p).second) << p << " is the detect path of two entries";
      ++paths;
    }
  }
  EXPECT_EQ(addons, (std::set<std::string>{"ip-adapter-plus", "blenderproc", "blockbench", "rea-toon", "macbox", "ffmpeg"}));
  EXPECT_EQ(skills, 55u);
  EXPECT_EQ(paths, 101u);

  // The named "repo" entries keep their relative order.
  std::vector<std::string> named = {"framepack", "tooncrafter", "infinitetalk", "catt", "rhubarb-lip-sync",
                                    "comfyui-wan-video-wrapper", "pulid", "openfilm", "skills-anthropics-skills",
                                    "skills-ffmpeg-skill", "motion-canvas", "flubber", "chat-demo",
                                    "minimax-h3-image-server", "skills-drama-skills", "skills-violyra",
                                    "skills-awesome-agent-skills"};
  auto pos = items.begin();
  for (const auto& id : named) {
    pos = std::find_if(pos, items.end(), [&](const CatalogItem& i) { return i.id == id; });
    ASSERT_NE(pos, items.end()) << id << " missing or out of order";
  }
}

TEST(Catalog, LookupComparesWholeIdsExactly) {
  auto catt = find_catalog_item("catt");
  ASSERT_TRUE(catt);
  EXPECT_EQ(catt->nameAr, "catt (تشكيل عربي)");
  EXPECT_EQ(catt->blurbAr, "تشكيل عربي لتحسين نطق التحويل من نص إلى كلام.");
  EXPECT_EQ(catt->detectPaths, std::vector<std::string>{"/opt/VexaStudio/tools/catt"});
  for (std::string_view bad : {"CATT", " catt", "catt ", "", "cat", "catt\n", "rhubarb"}) {
    auto r = find_catalog_item(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "unknown_repo");
  }
}

std::string entry(std::string_view extra = "", std::string_view drop = "") {
  std::string out = "{";
  for (std::string_view key : {"id", "name", "nameAr", "blurb", "blurbAr", "kind", "owner", "repo"}) {
    if (key == drop) continue;
    out += "\"" + std::string(key) + "\":\"v\",";
  }
  if (drop != "detectPaths") out += R"("detectPaths":["/a"],)";
  out += extra;
  if (out.back() == ',') out.pop_back();
  return out + "}";
}

TEST(Catalog, StrictReader) {
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {R"({"version":1,"items":[)" + entry() + "]}", true},
      {R"({"items":[)" + entry() + R"(],"extra":{"deep":[1,2]}})", true},
      {R"({"items":[)" + entry(R"("unknown":{"a":1},)") + "]}", true},
      {R"({"items":[)" + entry(R"("detectPaths":[],)", "detectPaths") + "]}", true},
      {R"({"items":[]})", true},
      {R"({"items":[)" + entry("", "detectPaths") + "]}", false},
      {R"({"items":[)" + entry("", "blurbAr") + "]}", false},
      {R"({"items":[)" + entry(R"("id":"again",)") + "]}", false},
      {R"({"items":[)" + entry(R"("detectPaths":["/b"],)") + "]}", false},
      {R"({"items":[)" + entry(R"("kind":1,)", "kind") + "]}", false},
      {R"({"items":[)" + entry(R"("detectPaths":"/a",)", "detectPaths") + "]}", false},
      {R"({"items":[)" + entry(R"("detectPaths":[1],)", "detectPaths") + "]}", false},
      {R"({"items":{}})", false},
      {R"({"items":[1]})", false},
      {R"({"version":1})", false},
      {R"([])", false},
      {R"({"items":[)" + entry() + "]", false},
  };
  for (const auto& c : cases) {
    auto r = parse_catalog(c.text);
    EXPECT_EQ(r.has_value(), c.parses) << c.text << (r ? "" : " -> " + r.error());
  }
}

// Detect paths are read from a tmpfs on /opt (private mount namespace).
TEST(Catalog, FirstExistingDetectPath) {
  Sandbox box;
  auto rhubarb = *find_catalog_item("rhubarb-lip-sync");
  auto framepack = *find_catalog_item("framepack");
  auto catt = *find_catalog_item("catt");
  EXPECT_EQ(first_existing_detect_path(rhubarb), std::nullopt);

  fs::create_directories("/opt/VexaStudio/tools/rhubarb");
  EXPECT_EQ(first_existing_detect_path(rhubarb), fs::path("/opt/VexaStudio/tools/rhubarb"));
  test::write_file(rhubarb.detectPaths[0], "#!/bin/sh\n");
  EXPECT_EQ(first_existing_detect_path(rhubarb), fs::path(rhubarb.detectPaths[0]));

  fs::create_directories("/opt/VexaStudio/repos/FramePack");
  EXPECT_EQ(first_existing_detect_path(framepack), fs::path("/opt/VexaStudio/repos/FramePack"));
  fs::create_directories("/opt/VexaStudio/tools/FramePack");
  EXPECT_EQ(first_existing_detect_path(framepack), fs::path("/opt/VexaStudio/tools/FramePack"));

  // A dangling link is skipped and the next path tried; a link to a folder counts.
  fs::remove_all("/opt/VexaStudio/tools/FramePack");
  fs::create_directory_symlink("/opt/nowhere", "/opt/VexaStudio/tools/FramePack");
  EXPECT_EQ(first_existing_detect_path(framepack), fs::path("/opt/VexaStudio/repos/FramePack"));
  fs::create_directories("/opt/elsewhere");
  fs::create_directory_symlink("/opt/elsewhere", "/opt/VexaStudio/tools/catt");
  EXPECT_EQ(first_existing_detect_path(catt), fs::path("/opt/VexaStudio/tools/catt"));
}

}  // namespace
}  // namespace vexa::repo
