// The generated application record: product, version, window and access table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app_info.hpp"
#include "framework/access.hpp"
#include "lib/app_config.hpp"

namespace {

using vexa::fw::OriginKind;

const vexa::fw::Context& context() {
  static const vexa::fw::Context c = vexa::generate_context();
  return c;
}

constexpr std::string_view kAppCommands[] = {
    "engine_url", "workspace_resolve", "workspace_pick", "workspace_list", "workspace_mkdir", "workspace_read_file",
    "workspace_write_file", "workspace_remove", "workspace_rename", "workspace_stat", "export_dir_resolve",
    "export_write_file", "ai_keys_status", "ai_keys_set", "ai_keys_delete", "ai_keys_test", "ai_complete",
    "repo_downloads_list", "repo_downloads_status", "repo_downloads_start", "repo_downloads_cancel",
    "repo_downloads_remove", "repo_downloads_open", "repo_tools_list", "repo_tools_tashkeel", "repo_tools_visemes",
    "repo_tools_visemes_sample", "repo_tools_open", "site_account_status", "site_account_login",
    "site_account_logout", "site_account_projects", "site_account_document_get", "site_account_document_put",
};
constexpr std::string_view kGrantedFramework[] = {
    "plugin:window|show", "plugin:window|set_title", "plugin:window|title",     "plugin:window|is_visible",
    "plugin:window|inner_size", "plugin:app|name",   "plugin:app|version",
};

TEST(Record, ProductAndVersion) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Vexa Studio");
  EXPECT_EQ(c.version, "0.6.61");
  EXPECT_EQ(c.semver.major, 0u);
  EXPECT_EQ(c.semver.minor, 6u);
  EXPECT_EQ(c.semver.patch, 61u);
  EXPECT_EQ(c.semver.pre, "");
  EXPECT_EQ(c.semver.build, "");
  EXPECT_EQ(c.dev_url, "http://localhost:5173/");
#ifdef VEXA_RELEASE
  EXPECT_FALSE(c.dev);
  EXPECT_NE(c.assets, nullptr);
#else
  EXPECT_TRUE(c.dev);
  EXPECT_EQ(c.assets, nullptr);
#endif
}

TEST(Record, IdentifierIsThreeLabelsNamingTheProductInTheMiddle) {
  std::string id(context().identifier);
  ASSERT_EQ(std::ranges::count(id, '.'), 2) << id;
  auto first = id.find('.'), last = id.rfind('.');
  EXPECT_EQ(id.substr(first + 1, last - first - 1), "vexastudio");
  EXPECT_GT(first, 0u);
  EXPECT_LT(last + 1, id.size());
}

TEST(Record, BuildFacts) {
  namespace info = vexa::app_info;
  EXPECT_EQ(info::kPackageName, "vexa-studio");
  EXPECT_EQ(std::size(info::kAuthors), 1u);
  EXPECT_EQ(info::kAuthors[0], "Vexa Studio");
  EXPECT_EQ(info::kDescription, "Vexa Studio \u2014 desktop editor with a local production engine");
  const std::string_view icons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                                    "icons/icon.ico"};
  EXPECT_TRUE(std::ranges::equal(info::kIcons, icons));
  ASSERT_EQ(std::size(info::kUpdaterEndpoints), 1u);
  EXPECT_TRUE(info::kUpdaterEndpoints[0].starts_with("https://"));
  EXPECT_TRUE(info::kUpdaterEndpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(info::kUpdaterPubkey.size(), 152u);
}

TEST(Record, TheMainWindow) {
  ASSERT_EQ(context().windows.size(), 1u);
  const auto& w = context().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vexa Studio");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);  // shown once the engine is settled
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.focus);
  EXPECT_FALSE(w.zoom_hotkeys || w.devtools || w.incognito);
  EXPECT_TRUE(w.drag_drop);
}

TEST(Record, WindowIconIsTheEmbeddedIconPng) {
  const char* src = std::getenv("VEXA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/desktop-shell/icons/icon.png", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  auto icon = context().window_icon_png;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()), icon.size()), s.str());
  EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(icon.data()), 8) == "\x89PNG\r\n\x1a\n");
}

TEST(Access, SortedByteOrderWithoutDuplicates) {
  const auto& entries = context().access->entries;
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].command, entries[i].command);
  EXPECT_EQ(entries.size(), std::size(kAppCommands) + std::size(kGrantedFramework));
}

TEST(Access, EveryGrantedCommandHasOneLocalGrantForMain) {
  std::vector<std::string_view> granted(std::begin(kAppCommands), std::end(kAppCommands));
  granted.insert(granted.end(), std::begin(kGrantedFramework), std::end(kGrantedFramework));
  for (auto name : granted) {
    SCOPED_TRACE(name);
    const auto* entry = context().access->find(name);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->grants.size(), 1u);
    const auto& g = entry->grants[0];
    EXPECT_EQ(g.origin, OriginKind::local);
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0], "main");
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_TRUE(vexa::fw::check_access(*context().access, name, "main", "main", OriginKind::local).has_value());
    EXPECT_FALSE(vexa::fw::check_access(*context().access, name, "main", "main", OriginKind::remote).has_value());
    EXPECT_FALSE(vexa::fw::check_access(*context().access, name, "other", "other", OriginKind::local).has_value());
  }
}

TEST(Access, UngrantedAndUnknownCommandsAreAbsent) {
  for (std::string_view name : {"plugin:window|set_size", "plugin:window|close", "plugin:window|create",
                                "Engine_url", "engine_url ", "workspace_delete", "", "plugin:app|identifier"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(context().access->find(name), nullptr);
    auto refused = vexa::fw::check_access(*context().access, name, "main", "main", OriginKind::local);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command " + std::string(name) + " not allowed by ACL");
  }
}

}  // namespace
