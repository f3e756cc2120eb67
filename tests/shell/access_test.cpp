/*
 * Tests the access rules for the bridge against a small fixed ACL. `check_access` must match the
 * command name, origin kind and window exactly, and report refusals with a fixed message.
 * `origin_kind` must call a page local only when its scheme, host and port equal the local URL's.
 * `origin_of` and `user_script_pattern` must turn a local URL into a reply origin and a script
 * pattern, or into empty strings when the URL is rejected.
 */
#include <gtest/gtest.h>

#include "framework/access.hpp"

namespace vexa::fw {
namespace {

constexpr std::string_view kMain[] = {"main"};
// One grant per entry: local origin, window "main" only; the trailing member stays empty.
constexpr Grant kLocalMain[] = {{OriginKind::local, kMain, {}}};
constexpr AclEntry kEntries[] = {
    {"engine_url", kLocalMain},
    {"plugin:window|show", kLocalMain},
    {"workspace_list", kLocalMain},
};
// The table views `kEntries`, so that array must outlive `kTable`; both are namespace-scope
// constants here.
const AccessTable kTable{kEntries};

// Matching is exact: a case change, a trailing space, a different plugin command, a remote origin
// or an empty name each refuses.
TEST(Access, GrantsNeedNameOriginAndWindow) {
  struct Case {
    std::string_view command, window;
    OriginKind origin;
    bool allowed;
  } cases[] = {
      {"engine_url", "main", OriginKind::local, true},
      {"workspace_list", "main", OriginKind::local, true},
      {"plugin:window|show", "main", OriginKind::local, true},
      {"Engine_url", "main", OriginKind::local, false},
      {"engine_url ", "main", OriginKind::local, false},
      {"plugin:window|close", "main", OriginKind::local, false},
      {"engine_url", "main", OriginKind::remote, false},
      {"engine_url", "Main", OriginKind::local, false},
      {"engine_url", "", OriginKind::local, false},
      {"", "main", OriginKind::local, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " / " + std::string(c.window));
    // The same window name fills both window arguments, so each case varies one name at a time.
    auto r = check_access(kTable, c.command, c.window, c.window, c.origin);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!c.allowed) {
      // The message echoes the command as given, so the empty-command case expects "Command  not
      // allowed by ACL" with two spaces.
      EXPECT_EQ(r.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

// Host and port are compared as whole parts, so "localhost.evil.com" and "localhost:5173.evil.com"
// are remote. A trailing slash on the local URL does not matter.
TEST(Access, OriginKindComparesSchemeHostAndPortExactly) {
  struct Case {
    std::string_view page, local;
    OriginKind kind;
  } cases[] = {
      {"vexa://localhost/", "vexa://localhost", OriginKind::local},
      {"vexa://localhost/editor/abc?x=1#y", "vexa://localhost", OriginKind::local},
      {"vexa://localhost.evil.com/", "vexa://localhost", OriginKind::remote},
      {"vexa://evil.localhost/", "vexa://localhost", OriginKind::remote},
      {"vexa://localhost:81/", "vexa://localhost", OriginKind::remote},
      {"http://localhost/", "vexa://localhost", OriginKind::remote},
      {"http://localhost:5173/", "http://localhost:5173/", OriginKind::local},
      {"http://localhost:5173/projects", "http://localhost:5173/", OriginKind::local},
      {"http://localhost:5174/", "http://localhost:5173/", OriginKind::remote},
      {"http://127.0.0.1:5173/", "http://localhost:5173/", OriginKind::remote},
      {"http://localhost:5173.evil.com/", "http://localhost:5173/", OriginKind::remote},
      {"http://localhost.evil.com:5173/", "http://localhost:5173/", OriginKind::remote},
      {"http://user@localhost:5173/", "http://localhost:5173/", OriginKind::remote},
      {"https://localhost:5173/", "http://localhost:5173/", OriginKind::remote},
      {"about:blank", "vexa://localhost", OriginKind::remote},
      {"", "vexa://localhost", OriginKind::remote},
      // Origin header values, as the web view sends them.
      {"vexa://localhost", "vexa://localhost", OriginKind::local},
      {"http://localhost:5173", "http://localhost:5173/", OriginKind::local},
      {"http://127.0.0.1:5174", "vexa://localhost", OriginKind::remote},
      {"null", "vexa://localhost", OriginKind::remote},
      {"null", "http://localhost:5173/", OriginKind::remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page));
    EXPECT_EQ(origin_kind(c.page, c.local), c.kind);
  }
}

// The origin named in replies must equal the Origin header of the local page, and the user
// script's pattern must be one the web view accepts (scheme and host, no port).
TEST(Access, LocalOriginAndScriptPattern) {
  struct Case {
    std::string_view url, origin, pattern;
  } cases[] = {
      {"vexa://localhost", "vexa://localhost", "vexa://localhost/*"},
      {"http://localhost:5173/", "http://localhost:5173", "http://localhost/*"},
      {"http://localhost:5173/app/index.html?x#y", "http://localhost:5173", "http://localhost/*"},
      {"http://localhost:80/", "http://localhost", "http://localhost/*"},
      {"https://localhost:443/", "https://localhost", "https://localhost/*"},
      {"https://localhost:80/", "https://localhost:80", "https://localhost/*"},
      {"http://user@localhost:5173/", "", ""},
      {"localhost:5173", "", ""},
      {"http:///", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(origin_of(c.url), c.origin);
    EXPECT_EQ(user_script_pattern(c.url), c.pattern);
  }
}

}  // namespace
}  // namespace vexa::fw
