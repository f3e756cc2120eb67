// What leaves the page's drags and what reaches WebKit from other applications: file: URIs
// found in every spelling a reader on the way takes, everything else kept. And what WebKit's
// file chooser is given for the files of a drop.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/page_drop.hpp"

namespace vexa::fw::detail {
namespace {

// The files GLib's uri-list reader (the one GTK applications use) finds in a list.
std::vector<std::string> glib_files(const std::string& list) {
  std::vector<std::string> files;
  std::unique_ptr<gchar*, void (*)(gchar**)> uris(g_uri_list_extract_uris(list.c_str()), g_strfreev);
  for (gchar** uri = uris.get(); *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      files.emplace_back(path);
      g_free(path);
    }
  }
  return files;
}

TEST(DropText, UriListLosesItsFileLinesOnly) {
  struct Case {
    std::string list;
    std::string kept;
  };
  const Case cases[] = {
      {"file:///etc/passwd\r\n", ""},
      {"FILE:///etc/passwd", ""},
      {"  file://localhost/etc/passwd\r\nhttps://example.com/\r\n", "https://example.com/\r\n"},
      {"https://example.com/a\r\n# comment\r\nfile:/etc/shadow\r\nhttps://example.com/b",
       "https://example.com/a\r\n# comment\r\nhttps://example.com/b"},
      {"https://example.com/file:x\n", "https://example.com/file:x\n"},
      {"", ""},
      // Whatever GLib skips before a URI (any ASCII space: form feed, vertical tab, CR), what a
      // URL parser trims (controls) or drops (tabs), and spaces outside ASCII.
      {"\ffile:///etc/passwd\r\nhttps://example.com/\r\n", "https://example.com/\r\n"},
      {"\rfile:///etc/passwd", ""},
      {"\vfile:///etc/passwd\n", ""},
      {std::string("\x01\x1f\x7f" "file:///etc/passwd\n"), ""},
      {"\xe3\x80\x80" "file:///etc/passwd\n", ""},
      {"\xc2\xa0" "file:///etc/passwd\n", ""},
      {"fi\tle:///etc/passwd\n", ""},
      // A URI that ends at a CR for GLib, and starts a line for a reader that splits there.
      {"https://example.com/\rfile:///etc/passwd\nhttps://example.com/b\n", "https://example.com/b\n"},
      // Spelled in UTF-16, as WebKit keeps strings outside Latin-1: nothing is left.
      {std::string("h\0t\0t\0p\0:\0/\0/\0x\0\r\0\n\0f\0i\0l\0e\0:\0/\0/\0/\0x\0", 38), ""},
  };
  for (const auto& c : cases) {
    const std::string kept = uri_list_without_files(c.list);
    EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.list);
    EXPECT_EQ(glib_files(kept), std::vector<std::string>{}) << testing::PrintToString(c.list);
  }
}

// WebKit's custom data keeps each string as Latin-1 or, when it holds anything beyond, as UTF-16
// (little-endian here), at whatever byte offset the record before it left.
std::string utf16le(std::string_view ascii, std::string_view before = "") {
  std::string out(before);
  out += std::string("\x92\x21", 2);  // U+2192, a character outside Latin-1
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
std::string utf16be(std::string_view ascii, std::string_view before = "") {
  std::string out(before);
  out += std::string("\x21\x92", 2);
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(DropText, FileUrisAreFoundWhereverTheyStart) {
  struct Case {
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {"file:///etc/passwd", true},
      {"<a href=\"FiLe:///etc/passwd\">x</a>", true},
      {"file:///etc/passwd\npasswd", true},
      {"see (file:/x)", true},
      {"profile:7 and myfile:3", false},
      {"a file: b", false},
      {"file:", false},
      {"https://example.com/", false},
      {"", false},
      {"\xe3\x80\x80" "file:///etc/passwd", true},
      {"\ffile:///etc/passwd", true},
      {"fi\tle:\n///etc/passwd", true},
      {"a file:\t b", false},
      {utf16le("<a href=\"file:///etc/passwd\">x</a>"), true},
      {utf16le("<a href=\"file:///etc/passwd\">x</a>", "\x05"), true},
      {utf16be("<a href=\"FILE:///etc/passwd\">x</a>"), true},
      {utf16be("<a href=\"file:///etc/passwd\">x</a>", "\x05"), true},
      {utf16le("<a href=\"https://example.com/\">profile:7</a>"), false},
      {utf16le("a file: b", "\x05"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions_file_uri(c.text), c.found) << testing::PrintToString(c.text);
}

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "vexa-drop-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each dropped path that opens now as a regular file, in order; a name that is not UTF-8 through
// a link named as the page shows it, in a private folder that goes with its last holder.
TEST(DropFiles, OpenFilesOnlyAndNameThemAsThePageShowsThem) {
  TempDir files, parent;
  const std::string d = files.path + "/";
  auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  write(d + "plain.txt", "plain");
  write(d + "n\xff" "ame.txt", "first");
  write(d + "same\xfe.txt", "one");
  write(d + "same\xfd.txt", "other");
  fs::create_directory(d + "folder");
  ASSERT_EQ(::mkfifo((d + "pipe").c_str(), 0600), 0);  // opened for reading, it would wait for a writer
  fs::create_directory(d + "dir\xff");
  write(d + "dir\xff/inside.txt", "inside");

  const std::vector<std::string> dropped = {d + "plain.txt", d + "missing.txt", d + "n\xff" "ame.txt", d + "folder",
                                            d + "pipe", d + "same\xfe.txt", d + "same\xfd.txt", d + "dir\xff/inside.txt"};
  auto out = std::make_unique<DropFiles>(open_dropped_files(dropped, parent.path));
  ASSERT_TRUE(out->links);
  const std::string links = out->links->path();
  EXPECT_EQ(fs::path(links).parent_path(), parent.path);
  EXPECT_EQ(fs::status(links).permissions(), fs::perms::owner_all);
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string name;
    std::string bytes;
  } expected[] = {{"plain.txt", "plain"}, {"n" + fffd + "ame.txt", "first"}, {"same" + fffd + ".txt", "one"},
                  {"same" + fffd + ".txt", "other"}, {"inside.txt", "inside"}};
  ASSERT_EQ(out->paths.size(), std::size(expected));
  EXPECT_EQ(out->paths[0], d + "plain.txt");
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fs::path(out->paths[i]).filename(), expected[i].name);
    EXPECT_TRUE(g_utf8_validate(out->paths[i].data(), static_cast<gssize>(out->paths[i].size()), nullptr));
    EXPECT_EQ(read_all(out->paths[i]), expected[i].bytes);
    EXPECT_EQ(out->paths[i].starts_with(links + "/"), i > 0) << out->paths[i];
  }
  out.reset();
  EXPECT_FALSE(fs::exists(links));
  EXPECT_TRUE(fs::exists(d + "n\xff" "ame.txt"));
}

// Only UTF-8 paths: no folder at all. A folder for links whose own path is not UTF-8 could name
// nothing for WebKit: such files are left out.
TEST(DropFiles, LinksOnlyWhereNeeded) {
  TempDir files, parent;
  std::ofstream(files.path + "/a.txt") << "a";
  std::ofstream(files.path + "/b\xff.txt") << "b";
  EXPECT_FALSE(open_dropped_files({files.path + "/a.txt"}, parent.path).links);
  const std::string odd_parent = parent.path + "/run\xff";
  fs::create_directory(odd_parent);
  const auto out = open_dropped_files({files.path + "/b\xff.txt", files.path + "/a.txt"}, odd_parent);
  EXPECT_EQ(out.paths, std::vector<std::string>{files.path + "/a.txt"});
  EXPECT_TRUE(fs::is_empty(odd_parent));
}

}  // namespace
}  // namespace vexa::fw::detail
