// How a request path of the app's own origin becomes a response.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vexa_fixture_assets.hpp"

namespace {

const auto& table = vexa::generated::vexa_fixture_assets;

std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(VEXA_FIXTURE_DIST) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ServeCase {
  const char* request;
  const char* file;  // fixture file whose bytes are served
  const char* type;
};

constexpr const char* kHtml = "text/html; charset=utf-8";

TEST(Serve, RequestPathsReachTheRightFile) {
  const ServeCase cases[] = {
      {"/", "index.html", kHtml},
      {"", "index.html", kHtml},
      {"/index.html", "index.html", kHtml},
      {"/headless", "headless.html", kHtml},
      {"/headless.html", "headless.html", kHtml},
      {"/headless/", "headless.html", kHtml},
      {"/docs", "docs/index.html", kHtml},
      {"/docs/", "docs/index.html", kHtml},
      // Client-side routes get the editor page so a reload on a deep route works.
      {"/projects", "index.html", kHtml},
      {"/editor/abc123", "index.html", kHtml},
      {"/editor/abc123/", "index.html", kHtml},
      // One trailing slash is dropped; a second one makes the lookup miss.
      {"/assets/app.js/", "assets/app.js", "text/javascript"},
      {"/assets/app.js//", "index.html", kHtml},
      {"/with%20space.txt", "with space.txt", "text/plain; charset=utf-8"},
      {"/gr%C3%BC%C3%9Fe.txt", "grüße.txt", "text/plain; charset=utf-8"},
      {"/assets%2Fapp.js", "assets/app.js", "text/javascript"},
      // A malformed escape stays literal and misses.
      {"/with%2space.txt", "index.html", kHtml},
      {"/with%20space.txt%", "index.html", kHtml},
      // A missing script gets the editor page under the HTML type, not an error.
      {"/assets/missing.js", "index.html", kHtml},
      // Keys are case-sensitive: only the last fallback reaches the editor page.
      {"/INDEX.HTML", "index.html", kHtml},
      {"/Headless", "index.html", kHtml},
      {"//index.html", "index.html", kHtml},
      {"/../index.html", "index.html", kHtml},
      {"/.gitkeep", ".gitkeep", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("request \"") + c.request + "\"");
    auto response = table.serve(c.request);
    EXPECT_EQ(response.body, fixture(c.file));
    EXPECT_EQ(response.mime, c.type);
  }
}

// A media element's request: the same decoding, but only the entry it names, never a page in its
// place.
TEST(Serve, MediaRequestsReachTheirEntryOrNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/sound.mp3", "assets/sound.mp3"},
      {"/with%20space.txt", "with space.txt"},
      {"/gr%C3%BC%C3%9Fe.txt", "grüße.txt"},
      {"/assets%2Fapp.js", "assets/app.js"},
      {"/assets/app.js/", "assets/app.js"},
      {"/index.html", "index.html"},
      {"/", nullptr},
      {"", nullptr},
      {"/headless", nullptr},
      {"/docs/", nullptr},
      {"/assets/missing.mp3", nullptr},
      {"/with%2space.txt", nullptr},
      {"/INDEX.HTML", nullptr},
      {"/../index.html", nullptr},
      {"/%2e%2e/index.html", nullptr},
      {"//index.html", nullptr},
  };
  for (const auto& [request, file] : cases) {
    SCOPED_TRACE(std::string("request \"") + request + "\"");
    auto entry = table.open_entry(request);
    ASSERT_EQ(entry.has_value(), file != nullptr);
    if (!entry) continue;
    EXPECT_EQ(entry->key, "/" + std::string(file));
    std::string body(entry->size, '\0');
    std::size_t filled = 0;
    while (filled < body.size()) {
      auto n = entry->body->read({body.data() + filled, body.size() - filled});
      ASSERT_TRUE(n.has_value());
      ASSERT_GT(*n, 0u);
      filled += *n;
    }
    EXPECT_EQ(body, fixture(file));
  }
}

TEST(Serve, GitkeepIsAnEmptyBody) {
  auto response = table.serve("/.gitkeep");
  EXPECT_TRUE(response.body.empty());
  ASSERT_NE(table.find("/.gitkeep"), nullptr);
}

TEST(Serve, ContentTypeFollowsTheServedFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", kHtml},
      {"/assets/app.js", "text/javascript"},
      {"/assets/style.css", "text/css"},
      {"/assets/data.json", "application/json"},
      {"/assets/app.js.map", "application/json"},
      {"/assets/pic.svg", "image/svg+xml"},
      {"/assets/mod.wasm", "application/wasm"},
      {"/assets/img.png", "image/png"},
      {"/assets/img.webp", "image/webp"},
      {"/assets/sound.mp3", "audio/mpeg"},
      {"/fonts/font.ttf", "font/ttf"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/assets/model.onnx", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(table.serve(path).mime, type);
  }
}

TEST(Serve, ContentTypeByName) {
  using vexa::assets::content_type;
  EXPECT_EQ(content_type("/A/B.PNG"), "image/png");
  EXPECT_EQ(content_type("/x.tar.gz"), "application/octet-stream");
  EXPECT_EQ(content_type("/no-extension"), "application/octet-stream");
  EXPECT_EQ(content_type("/dir.js/file"), "application/octet-stream");
  EXPECT_EQ(content_type("/.js"), "text/javascript");
}

// What a web application's build holds, by kind: module scripts under any name the bundlers
// give them must be JavaScript, or the web view refuses them.
TEST(Serve, ContentTypesOfABuildsFiles) {
  using vexa::assets::content_type;
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/ort.mjs", "text/javascript"},
      {"/assets/ort.wasm.MJS", "text/javascript"},
      {"/assets/legacy.cjs", "text/javascript"},
      {"/page.htm", "text/html; charset=utf-8"},
      {"/fonts/a.woff", "font/woff"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/fonts/a.otf", "font/otf"},
      {"/fonts/a.TTF", "font/ttf"},
      {"/img/a.jpg", "image/jpeg"},
      {"/img/a.JPEG", "image/jpeg"},
      {"/img/a.gif", "image/gif"},
      {"/img/a.avif", "image/avif"},
      {"/img/a.apng", "image/apng"},
      {"/img/a.bmp", "image/bmp"},
      {"/favicon.ico", "image/x-icon"},
      {"/packs/a.wav", "audio/wav"},
      {"/packs/a.ogg", "audio/ogg"},
      {"/packs/a.oga", "audio/ogg"},
      {"/packs/a.opus", "audio/ogg"},
      {"/packs/a.m4a", "audio/mp4"},
      {"/packs/a.aac", "audio/aac"},
      {"/packs/a.flac", "audio/flac"},
      {"/packs/a.weba", "audio/webm"},
      {"/packs/a.mp4", "video/mp4"},
      {"/packs/a.m4v", "video/mp4"},
      {"/packs/a.webm", "video/webm"},
      {"/packs/a.ogv", "video/ogg"},
      {"/packs/a.mov", "video/quicktime"},
      {"/packs/captions.vtt", "text/vtt; charset=utf-8"},
      {"/manifest.json", "application/json"},
      {"/sitemap.xml", "application/xml"},
      {"/NOTICE.txt", "text/plain; charset=utf-8"},
      {"/README.md", "text/markdown; charset=utf-8"},
      {"/data/table.csv", "text/csv; charset=utf-8"},
      {"/docs/guide.pdf", "application/pdf"},
      // A name that only ends like a known kind is not one.
      {"/assets/ortmjs", "application/octet-stream"},
      {"/assets/a.mjs.br", "application/octet-stream"},
      {"/assets/a.mj", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type(path), type);
  }
}

}  // namespace
