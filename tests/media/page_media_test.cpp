// Which library versions get the media workarounds, and the environment the web processes inherit.
#include "framework/page_media.hpp"

#include <filesystem>
#include <fstream>

#include "framework/media_channel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace vexa::fw::detail {
namespace {

TEST(PageMedia, AppliedOnlyToTheVersionsThatNeedIt) {
  struct Case {
    Version version;
    bool webkit_needs_init;
    bool glib_needs_malloc;
  };
  const Case cases[] = {
      {{2, 50, 6}, true, true},   {{2, 51, 92}, true, true},  {{2, 52, 0}, false, true},
      {{2, 74, 6}, false, true},  {{2, 75, 99}, false, true}, {{2, 76, 0}, false, false},
      {{2, 84, 1}, false, false}, {{3, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version.major << "." << c.version.minor << "." << c.version.micro);
    EXPECT_EQ(media_needs_early_gstreamer(c.version), c.webkit_needs_init);
    EXPECT_EQ(media_needs_plain_malloc(c.version), c.glib_needs_malloc);
  }
}

// The web processes inherit the setting; processes the shell starts get the value as it was.
TEST(PageMedia, OnlyWebKitsProcessesInheritPlainMalloc) {
  if (!media_needs_plain_malloc({glib_major_version, glib_minor_version, glib_micro_version}))
    GTEST_SKIP() << "this GLib's slice allocator is malloc already";
  struct Case {
    const char* before;  // nullptr: unset
    const char* after;
  };
  const Case cases[] = {
      {nullptr, "always-malloc"},
      {"", "always-malloc"},
      {"debug-blocks", "debug-blocks,always-malloc"},
      {"always-malloc", "always-malloc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "unset");
    // Once per process, as in the shell: each case runs in a child of its own.
    EXPECT_EXIT(
        {
          if (c.before) setenv("G_SLICE", c.before, 1); else unsetenv("G_SLICE");
          prepare_web_process_media();
          const char* now = getenv("G_SLICE");
          std::optional<std::string> child;
          for (const auto& entry : platform::child_environment()) {
            if (entry.starts_with("G_SLICE=")) child = entry.substr(8);
          }
          const bool ok = now && std::string_view(now) == c.after &&
                          child == (c.before ? std::optional<std::string>(c.before) : std::nullopt);
          std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The web-process extension is found beside the executable in the build tree and in the
// installed layout, and nowhere else.
TEST(PageMedia, ExtensionFoundBesideTheExecutable) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vexa-ext-" + std::to_string(::getpid()));
  struct Case {
    const char* exe_dir;
    const char* extension;  // where the library is put; nullptr: nowhere
    const char* found;      // "": not found
  };
  const Case cases[] = {
      {"build/desktop-shell", "build/desktop-shell/web-extensions", "build/desktop-shell/web-extensions"},
      {"prefix/bin", "prefix/lib/vexa-studio/web-extensions", "prefix/lib/vexa-studio/web-extensions"},
      {"prefix/bin", nullptr, ""},
      {"prefix/bin", "prefix/bin/other", ""},
      {"prefix/bin", "prefix/lib/web-extensions", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exe_dir) + " / " + (c.extension ? c.extension : "none"));
    fs::remove_all(root);
    fs::create_directories(root / c.exe_dir);
    if (c.extension) {
      fs::create_directories(root / c.extension);
      std::ofstream(root / c.extension / "libvexa-media.so") << "x";
    }
    const std::string found = find_media_extension((root / c.exe_dir).string());
    EXPECT_EQ(found, *c.found ? (root / c.found).string() : std::string());
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vexa::fw::detail
