#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <random>

#include "repo_downloads/zip_extract.hpp"
#include "support.hpp"
#include "zip_writer.hpp"

namespace vexa::repo {
namespace {

using test::ZipEntry;
namespace fs = std::filesystem;

std::string noise(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

void find_all(const std::string& hay, std::string_view needle, std::vector<std::size_t>& at) {
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) at.push_back(p);
}

std::string with_nul_in_name() {
  std::string z = test::make_zip({{.name = "top/aXb", .content = "x"}});
  std::vector<std::size_t> at;
  find_all(z, "top/aXb", at);
  for (auto p : at) z[p + 5] = '\0';
  return z;
}

std::string with_bad_crc() {
  std::string z = test::make_zip({{.name = "top/f", .content = "hello world", .store = true}});
  z[14] ^= 0x5a;  // local header CRC
  std::vector<std::size_t> at;
  find_all(z, "PK\x01\x02", at);
  z[at.at(0) + 16] ^= 0x5a;  // central directory CRC
  return z;
}

std::string with_damaged_stream() {
  std::string z = test::make_zip({{.name = "top/f", .content = noise(100'000)}});
  std::size_t data = 30 + 5;  // local header + name, no extra field written by libzip here
  for (std::size_t i = data + 2000; i < data + 2400; ++i) z[i] = static_cast<char>(~z[i]);
  return z;
}

using test::crc32_of;
using test::le;

std::uint64_t read_le(const std::string& s, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string end_record(std::uint64_t count, std::uint64_t cd_size, std::uint64_t cd_offset, std::uint64_t comment_len = 0) {
  return "PK\x05\x06" + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) + le(cd_size, 4) + le(cd_offset, 4) +
         le(comment_len, 2);
}

// An end record with every field given: disk numbers and both entry counts.
struct EndFields {
  std::uint64_t disk = 0, directory_disk = 0, on_disk = 0, total = 0, cd_size = 0, cd_offset = 0;
};
std::string end_record(const EndFields& f) {
  return "PK\x05\x06" + le(f.disk, 2) + le(f.directory_disk, 2) + le(f.on_disk, 2) + le(f.total, 2) +
         le(f.cd_size, 4) + le(f.cd_offset, 4) + le(0, 2);
}

// An archive taken apart at its central directory: entries, directory, end record.
struct Parts {
  std::string entries, directory;
  std::uint64_t count = 0;
  explicit Parts(const std::string& zip) {
    auto end = zip.rfind("PK\x05\x06");
    auto cd = read_le(zip, end + 16, 4);
    count = read_le(zip, end + 10, 2);
    entries = zip.substr(0, cd);
    directory = zip.substr(cd, end - cd);
  }
  std::string whole(std::string_view comment = "") const {
    return entries + directory + end_record(count, directory.size(), entries.size(), comment.size()) +
           std::string(comment);
  }
  // The same directory behind ZIP64 end records; the classic record defers to them unless
  // `narrow_count` says otherwise.
  std::string zip64(std::uint64_t narrow_count = 0xFFFF, std::uint64_t wide_count = ~0ull) const {
    if (wide_count == ~0ull) wide_count = count;
    const std::uint64_t record_at = entries.size() + directory.size();
    std::string record = "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(wide_count, 8) +
                         le(wide_count, 8) + le(directory.size(), 8) + le(entries.size(), 8);
    std::string locator = "PK\x06\x07" + le(0, 4) + le(record_at, 8) + le(1, 4);
    return entries + directory + record + locator + end_record(narrow_count, 0xFFFFFFFF, 0xFFFFFFFF);
  }
};

std::string with_nul_named(std::string_view name_with_x) {
  std::string z = test::make_zip({{.name = std::string(name_with_x), .content = "x"}});
  std::vector<std::size_t> at;
  find_all(z, name_with_x, at);
  for (auto p : at) z[p + name_with_x.find('X')] = '\0';
  return z;
}

// The comment holds a second end record that describes an empty directory.
std::string fake_empty_end_record_in_comment() {
  Parts parts(with_nul_named("top/evilXname.txt"));
  return parts.whole(end_record(0, 0, 0));
}

// The comment holds a clean copy of the directory and an end record pointing at it.
std::string second_directory_in_comment() {
  std::string nul_zip = with_nul_named("top/evilXname.txt");
  Parts parts(nul_zip);
  std::string clean = parts.directory;
  clean[clean.find('\0', 46)] = ' ';
  const std::uint64_t copy_at = parts.entries.size() + parts.directory.size() + 22;
  return parts.whole(clean + end_record(parts.count, clean.size(), copy_at));
}

// An Info-ZIP Unicode Path field (0x7075): a version, the CRC-32 of the stored name, then the
// name in UTF-8, which readers show instead of the stored one.
std::string unicode_field(std::string_view stored, std::string_view unicode, int version = 1) {
  return "\x75\x70" + le(1 + 4 + unicode.size(), 2) + static_cast<char>(version) + le(crc32_of(stored), 4) +
         std::string(unicode);
}

enum class Header { central, local };

// One stored entry named `stored` with `fields` added to the extra data of its directory record
// or its local header, the name flagged UTF-8 (general-purpose bit 11) in both when asked.
std::string with_extra(const std::string& stored, Header where, const std::string& fields, bool utf8_flag = false) {
  Parts parts(test::make_zip({{.name = stored, .content = "U", .store = true}}));
  std::string& h = where == Header::central ? parts.directory : parts.entries;
  const std::size_t len_at = where == Header::central ? 30 : 28;
  const std::size_t fixed = where == Header::central ? 46 : 30;
  auto extra_len = read_le(h, len_at, 2);
  h.insert(fixed + stored.size() + extra_len, fields);
  h.replace(len_at, 2, le(extra_len + fields.size(), 2));
  if (utf8_flag) {
    parts.entries[7] = static_cast<char>(parts.entries[7] | 0x08);
    parts.directory[9] = static_cast<char>(parts.directory[9] | 0x08);
  }
  return parts.whole();
}

std::string with_unicode_path_field(const std::string& stored, std::string_view unicode) {
  return with_extra(stored, Header::central, unicode_field(stored, unicode));
}

std::string two_entries() {
  return test::make_zip({{.name = "top/a", .content = "A"}, {.name = "top/b", .content = "B"}});
}

// The comment ends in a second record, which unzip and Python's zipfile take (they search from
// the end) and libzip passes over or weighs against the first.
std::string with_last_record(const Parts& p, const std::function<EndFields(std::uint64_t record_at)>& fields) {
  const std::uint64_t record_at = p.entries.size() + p.directory.size() + 22;
  return p.whole(end_record(fields(record_at)));
}

// A copy of the directory with one name changed, then a record that repeats the real one:
// libzip reads the directory at the offset, the others the one just before the record.
std::string changed_directory_before_repeated_record() {
  Parts p(two_entries());
  std::string copy = p.directory;
  copy[copy.rfind("top/b") + 4] = 'c';
  return p.whole(copy + end_record(p.count, p.directory.size(), p.entries.size()));
}

// ZIP64: the locator names one ZIP64 record, and another one sits just before the locator,
// where zipfile reads it; it describes an empty directory.
std::string second_zip64_record_before_the_locator() {
  Parts p(two_entries());
  const std::uint64_t record_at = p.entries.size() + p.directory.size();
  auto record = [](std::uint64_t count, std::uint64_t size, std::uint64_t offset) {
    return "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(count, 8) + le(count, 8) +
           le(size, 8) + le(offset, 8);
  };
  std::string named = record(p.count, p.directory.size(), p.entries.size());
  std::string placed = record(0, 0, record_at + 56);
  std::string locator = "PK\x06\x07" + le(0, 4) + le(record_at, 8) + le(1, 4);
  return p.entries + p.directory + named + placed + locator + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// ZIP64 end records whose locator names a record that is not the one just before it: that place
// is empty. zipfile finds no record there and falls back to the classic one, reading the
// directory that ends where it begins: a second one, hidden in the comment of the real
// directory's one entry, naming top/evil.txt. libzip and unzip read top/good.txt.
std::string zip64_record_away_from_its_locator() {
  Parts p(test::make_zip({{.name = "top/good.txt", .content = "G", .store = true}}));
  std::string& d = p.directory;
  const std::size_t own = d.size();        // the entry's header, name and extra data
  const std::size_t gap = own + 8;         // zeros between the ZIP64 record and its locator
  const std::size_t hidden_at = 76 + gap;  // zipfile's directory starts this far into the real one
  const std::string evil = "top/evil.txt";
  // The hidden entry runs to the classic record: its comment covers the ZIP64 record, the gap
  // and the locator.
  std::string hidden = d.substr(0, 46) + evil;
  hidden.replace(28, 2, le(evil.size(), 2));
  hidden.replace(30, 2, le(0, 2));
  hidden.replace(32, 2, le(56 + gap + 20, 2));
  const std::string comment = std::string(hidden_at - own, ' ') + hidden;
  d.replace(32, 2, le(comment.size(), 2));
  d += comment;
  const std::uint64_t record_at = p.entries.size() + d.size();
  std::string record = "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(1, 8) + le(1, 8) +
                       le(d.size(), 8) + le(p.entries.size(), 8);
  std::string locator = "PK\x06\x07" + le(0, 4) + le(record_at, 8) + le(1, 4);
  return p.entries + d + record + std::string(gap, '\0') + locator + end_record(1, d.size(), p.entries.size());
}

struct Case {
  const char* what;
  std::string archive;
  std::string error;                                   // empty: success
  std::vector<std::pair<std::string, std::string>> files;  // expected below dest on success
};

// Extracts the case's archive into an empty folder and checks what it left there.
void expect_extraction(const Case& c) {
  SCOPED_TRACE(c.what);
  test::Sandbox box;
  fs::path zip = box.root() / "a.zip";
  fs::path dest = box.root() / "x";
  test::write_file(zip, c.archive);
  fs::create_directories(dest);
  auto r = extract_dropping_top(zip, dest);
  if (c.error.empty()) {
    ASSERT_TRUE(r) << r.error();
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      EXPECT_FALSE(e.is_symlink()) << e.path();
      files += e.is_regular_file();
    }
    EXPECT_EQ(files, c.files.size());
    for (const auto& [name, content] : c.files) EXPECT_EQ(test::read_file(dest / name), content) << name;
  } else {
    EXPECT_FALSE(r);
    if (r) return;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    if (r.error() == "zip_path") {
      EXPECT_TRUE(fs::is_empty(dest)) << "a refused archive leaves nothing behind";
    }
  }
  // Nothing landed beside the extraction folder.
  std::set<std::string> beside;
  for (const auto& e : fs::directory_iterator(box.root())) beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"a.zip", "data", "x"}));
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

TEST(Extract, CraftedArchives) {
  std::vector<Case> cases = {
      {"normal, top folder dropped",
       test::make_zip({{.name = "repo-main/", .folder = true},
                       {.name = "repo-main/a.txt", .content = "A"},
                       {.name = "repo-main/d/", .folder = true},
                       {.name = "repo-main/d/b.txt", .content = "B"}}),
       "",
       {{"a.txt", "A"}, {"d/b.txt", "B"}}},
      {"dot-dot climbs out", test::make_zip({{.name = "top/../../evil", .content = "x"}}), "zip_path", {}},
      {"dot-dot inside", test::make_zip({{.name = "top/a/../b", .content = "x"}}), "zip_path", {}},
      {"backslash dot-dot", test::make_zip({{.name = "top\\..\\..\\evil", .content = "x"}}), "zip_path", {}},
      {"dot component", test::make_zip({{.name = "top/./x", .content = "x"}}), "zip_path", {}},
      {"leading slash", test::make_zip({{.name = "/tmp/evil", .content = "x"}}), "zip_path", {}},
      {"leading backslash", test::make_zip({{.name = "\\top\\evil", .content = "x"}}), "zip_path", {}},
      {"drive letter", test::make_zip({{.name = "C:/top/evil", .content = "x"}}), "zip_path", {}},
      {"drive-relative", test::make_zip({{.name = "c:top/evil", .content = "x"}}), "zip_path", {}},
      {"NUL in a name", with_nul_in_name(), "zip_path", {}},
      {"refused after good entries",
       test::make_zip({{.name = "top/ok", .content = "1"}, {.name = "top/../x", .content = "2"}}),
       "zip_path",
       {}},
      {"symlink entry becomes a plain file",
       test::make_zip({{.name = "top/link", .content = "/etc", .symlink = true}}),
       "",
       {{"link", "/etc"}}},
      {"nothing is written through a link entry",
       test::make_zip({{.name = "top/link", .content = "/tmp", .symlink = true},
                       {.name = "top/link/evil", .content = "x"}}),
       "mkdir:Not a directory",
       {}},
      {"damaged compressed stream", with_damaged_stream(), "write:", {}},
      {"bad CRC", with_bad_crc(), "write:", {}},
      {"files at the archive's top are skipped",
       test::make_zip({{.name = "loose.txt", .content = "L"}, {.name = "top/kept", .content = "K"}}),
       "",
       {{"kept", "K"}}},
      {"only the top folder", test::make_zip({{.name = "top/", .folder = true}}), "", {}},
      {"backslash separators", test::make_zip({{.name = "top\\sub\\f", .content = "S"}}), "", {{"sub/f", "S"}}},
      {"not a ZIP", "this is not an archive at all, just text that is long enough", "zip:", {}},
      {"second end record in the comment describes an empty directory", fake_empty_end_record_in_comment(),
       "zip_path", {}},
      {"second directory in the comment", second_directory_in_comment(), "zip_path", {}},
      {"end record counts more entries than the directory holds",
       [] {
         Parts p(two_entries());
         return p.entries + p.directory + end_record(3, p.directory.size(), p.entries.size());
       }(),
       "zip:", {}},
      {"end record counts fewer entries than the directory holds",
       [] {
         Parts p(two_entries());
         return p.entries + p.directory + end_record(1, p.directory.size(), p.entries.size());
       }(),
       "zip:", {}},
      {"directory offset off by one",
       [] {
         Parts p(two_entries());
         return p.entries + p.directory + end_record(2, p.directory.size(), p.entries.size() - 1);
       }(),
       "zip:", {}},
      {"bytes before the archive shift every offset", "PREFIX" + two_entries(), "zip:", {}},
      {"ZIP64 end records", Parts(two_entries()).zip64(), "", {{"a", "A"}, {"b", "B"}}},
      {"ZIP64 end records, NUL in a name", Parts(with_nul_named("top/evilXname.txt")).zip64(), "zip_path", {}},
      {"ZIP64 record disagrees with the classic one", Parts(two_entries()).zip64(2, 1), "zip:", {}},
      {"comment repeats the end record",
       [] {
         Parts p(two_entries());
         return p.whole(end_record(2, p.directory.size(), p.entries.size()));
       }(),
       "",
       {{"a", "A"}, {"b", "B"}}},
      // Records that another reader takes, read another way.
      {"comment ends in a record counting 1 entry on this disk and 0 in all (zipfile: empty)",
       with_last_record(Parts(test::make_zip({{.name = "top/a", .content = "A"}})),
                        [](std::uint64_t at) { return EndFields{.on_disk = 1, .total = 0, .cd_offset = at}; }),
       "zip_path", {}},
      {"comment ends in a record counting 0 entries on this disk and 2 in all",
       [] {
         Parts p(two_entries());
         return with_last_record(p, [&](std::uint64_t) {
           return EndFields{.on_disk = 0, .total = 2, .cd_size = p.directory.size(), .cd_offset = p.entries.size()};
         });
       }(),
       "zip_path", {}},
      {"comment ends in a record of another disk (zipfile: empty)",
       with_last_record(Parts(two_entries()),
                        [](std::uint64_t at) { return EndFields{.disk = 1, .directory_disk = 1, .cd_offset = at}; }),
       "zip_path", {}},
      {"comment ends in a record whose directory starts on another disk",
       [] {
         Parts p(two_entries());
         return with_last_record(p, [&](std::uint64_t) {
           return EndFields{.directory_disk = 1, .on_disk = 2, .total = 2, .cd_size = p.directory.size(),
                            .cd_offset = p.entries.size()};
         });
       }(),
       "zip_path", {}},
      {"comment ends in a record whose directory lies past the file",
       [] {
         Parts p(two_entries());
         return with_last_record(p, [&](std::uint64_t) {
           return EndFields{.on_disk = 2, .total = 2, .cd_size = p.directory.size(), .cd_offset = p.entries.size() + 5000};
         });
       }(),
       "zip_path", {}},
      {"comment holds a changed directory and repeats the end record after it (zipfile: top/c)",
       changed_directory_before_repeated_record(), "zip_path", {}},
      {"ZIP64 record just before the locator differs from the one it names",
       second_zip64_record_before_the_locator(), "zip_path", {}},
      // What is no record of this archive stays out of the way.
      {"end record signatures inside the last entry's data",
       test::make_zip({{.name = "top/a",
                        .content = "PK\x05\x06\x07\x00\x03\x00\x99\x99\x99\x99\x11\x11\x11\x11\x05\x00 and "
                                   "PK\x05\x06" + le(0, 4) + le(1, 2) + le(1, 2) + le(500, 4) + le(5000, 4) + le(0, 2),
                        .store = true}}),
       "",
       {{"a", "PK\x05\x06\x07\x00\x03\x00\x99\x99\x99\x99\x11\x11\x11\x11\x05\x00 and "
              "PK\x05\x06" + le(0, 4) + le(1, 2) + le(1, 2) + le(500, 4) + le(5000, 4) + le(0, 2)}}},
      {"end record signature cut short at the end of the comment",
       Parts(two_entries()).whole("note PK\x05\x06 end"), "", {{"a", "A"}, {"b", "B"}}},
      {"Unicode path field naming the same file", with_unicode_path_field("top/caf\x82", "top/caf\xc3\xa9"), "",
       {{"caf\xc3\xa9", "U"}}},
      {"Unicode path field holding a NUL",
       with_unicode_path_field("top/evil name.txt", std::string_view("top/evil\0name.txt", 17)), "zip_path", {}},
      {"Unicode path field with another name's CRC is passed over",
       with_extra("top/plain.txt", Header::central, unicode_field("top/other", "top/other.txt")), "",
       {{"plain.txt", "U"}}},
      {"Unicode path field in the local header too",
       [] {
         std::string stored = "top/caf\x82";
         Parts p(with_extra(stored, Header::local, unicode_field(stored, "top/caf\xc3\xa9")));
         std::string& d = p.directory;
         std::string field = unicode_field(stored, "top/caf\xc3\xa9");
         d.insert(46 + stored.size() + read_le(d, 30, 2), field);
         d.replace(30, 2, le(read_le(d, 30, 2) + field.size(), 2));
         return p.whole();
       }(),
       "", {{"caf\xc3\xa9", "U"}}},
      // Names that readers take from different Unicode Path fields, or from the stored bytes.
      {"two Unicode path fields (libzip: the first, unzip: the last)",
       with_extra("top/x.txt", Header::central,
                  unicode_field("top/x.txt", "top/a.txt") + unicode_field("top/x.txt", "top/../evil.txt")),
       "zip_path", {}},
      {"two Unicode path fields in the local header",
       with_extra("top/x.txt", Header::local,
                  unicode_field("top/x.txt", "top/a.txt") + unicode_field("top/x.txt", "top/b.txt")),
       "zip_path", {}},
      {"two Unicode path fields in the local header, found through a ZIP64 offset",
       [] {
         Parts p(with_extra("top/x.txt", Header::local,
                            unicode_field("top/x.txt", "top/a.txt") + unicode_field("top/x.txt", "top/b.txt")));
         std::string& d = p.directory;
         const std::string wide = le(1, 2) + le(8, 2) + le(0, 8);  // ZIP64 field: the local header's offset
         d.insert(46 + 9 + read_le(d, 30, 2), wide);
         d.replace(30, 2, le(read_le(d, 30, 2) + wide.size(), 2));
         d.replace(42, 4, le(0xFFFFFFFF, 4));
         return p.whole();
       }(),
       "zip_path", {}},
      {"Unicode path field on a name flagged UTF-8 (unzip, zipfile: the stored name)",
       with_extra("top/a.txt", Header::central, unicode_field("top/a.txt", "top/b.txt"), true), "zip_path", {}},
      {"Unicode path field on a name flagged UTF-8, in the local header",
       with_extra("top/a.txt", Header::local, unicode_field("top/a.txt", "top/b.txt"), true), "zip_path", {}},
      {"Unicode path field of version 0 (unzip applies it, libzip does not)",
       with_extra("top/a.txt", Header::central, unicode_field("top/a.txt", "top/b.txt", 0)), "zip_path", {}},
      {"Unicode path field of version 2",
       with_extra("top/a.txt", Header::central, unicode_field("top/a.txt", "top/b.txt", 2)), "zip_path", {}},
      {"Unicode path field of version 0, in the local header",
       with_extra("top/a.txt", Header::local, unicode_field("top/a.txt", "top/b.txt", 0)), "zip_path", {}},
      {"ZIP64 locator names a record that is not just before it (zipfile: top/evil.txt)",
       zip64_record_away_from_its_locator(), "zip_path", {}},
  };
  for (const auto& c : cases) expect_extraction(c);
}

// The names one reader lists, a line each.
using Lister = std::string (*)(const fs::path&);

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = ::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::string libzip_names(const fs::path& zip) {
  int err = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
  if (!za) return "";
  std::string out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) out.append(zip_get_name(za, i, 0)).append("\n");
  zip_discard(za);
  return out;
}

std::string unzip_names(const fs::path& zip) { return output_of("unzip -Z1 '" + zip.native() + "' 2>/dev/null"); }

std::string zipfile_names(const fs::path& zip) {
  return output_of("/usr/bin/python3 -c 'import sys, zipfile; [print(n) for n in zipfile.ZipFile(sys.argv[1]).namelist()]' '" +
                   zip.native() + "'");
}

// Why the archives above are refused where they are: two common readers list different names
// for each. Needs unzip and Python.
TEST(Extract, RefusedArchivesAreListedTwoWays) {
  if (::access("/usr/bin/unzip", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "unzip or python3 missing";
  }
  struct Listing {
    const char* what;
    std::string archive;
    Lister first;
    const char* first_names;
    Lister second;
    const char* second_names;
  };
  const Listing listings[] = {
      {"two Unicode path fields",
       with_extra("top/x.txt", Header::central,
                  unicode_field("top/x.txt", "top/a.txt") + unicode_field("top/x.txt", "top/../evil.txt")),
       libzip_names, "top/a.txt\n", unzip_names, "top/../evil.txt\n"},
      {"Unicode path field on a name flagged UTF-8",
       with_extra("top/a.txt", Header::central, unicode_field("top/a.txt", "top/b.txt"), true), libzip_names,
       "top/b.txt\n", unzip_names, "top/a.txt\n"},
      {"Unicode path field of version 0",
       with_extra("top/a.txt", Header::central, unicode_field("top/a.txt", "top/b.txt", 0)), libzip_names,
       "top/a.txt\n", unzip_names, "top/b.txt\n"},
      {"ZIP64 locator names a record that is not just before it", zip64_record_away_from_its_locator(),
       unzip_names, "top/good.txt\n", zipfile_names, "top/evil.txt\n"},
  };
  for (const auto& l : listings) {
    SCOPED_TRACE(l.what);
    test::Sandbox box;
    fs::path zip = box.root() / "a.zip";
    test::write_file(zip, l.archive);
    EXPECT_EQ(l.first(zip), l.first_names);
    EXPECT_EQ(l.second(zip), l.second_names);
    EXPECT_FALSE(extract_dropping_top(zip, box.root()));
  }
}

// Archives whose entries' records say different things, built byte by byte. Beside each, what
// unzip 6.0 (`unzip -t`) and Python 3.11's zipfile (`python3 -m zipfile -t`) make of it, as
// RefusedLayoutsAreReadOtherwise shows; the shell's ZIP reader, libzip, takes each directory
// record as it stands and would extract every one.
using test::Method;
using test::ZipHeader;
using test::ZipItem;
using test::ZipWriter;

const std::string kHello = "hello world!";

// One entry, changed by `change` after it was made as a careful writer makes it.
template <typename Change>
std::string one_entry(std::string name, std::string_view content, Method method, Change change) {
  ZipWriter w;
  w.add(std::move(name), content, method);
  change(w[0]);
  return w.bytes();
}

// Entries as a careful writer makes them; a name ending in "/" is a folder.
std::string entries(std::initializer_list<std::pair<std::string, std::string>> named) {
  ZipWriter w;
  for (const auto& [name, content] : named) {
    if (name.ends_with('/')) {
      w.add_folder(name);
    } else {
      w.add(name, content);
    }
  }
  return w.bytes();
}

// `records` directory records, under names of their own unless `one_name`, all naming the one
// local header of a deflated entry of `size` zeros: each writes the whole entry again. unzip:
// "invalid zip file with overlapped components (possible zip bomb)"; zipfile: "File name in
// directory ... and header ... differ", or with one name "Overlapped entries".
enum class Names { own, one };
std::string records_sharing_one_entry(int records, std::size_t size, Names names = Names::own) {
  ZipWriter w;
  w.add("top/f000", std::string(size, '\0'));
  const ZipItem first = w[0];
  for (int i = 1; i < records; ++i) {
    ZipItem copy = first;
    if (names == Names::own) copy.central.name = "top/f" + std::to_string(1000 + i).substr(1);
    copy.written = false;
    copy.offset = 0;
    w.add(std::move(copy));
  }
  return w.bytes();
}

// Two entries whose second record names the first one's local header, with its sizes and CRC.
// unzip: "mismatching local filename", then overlapped components; zipfile: names differ.
std::string record_naming_another_header() {
  ZipWriter w;
  w.add("top/a.txt", "first");
  w.add("top/b.txt", "first");
  w[1].offset = 0;
  return w.bytes();
}

// A stored entry whose data holds a whole second entry, local header and all, which a record of
// its own names: both headers of each entry agree, and the second entry's bytes are written
// twice. unzip: overlapped components; zipfile: "Overlapped entries".
std::string entry_inside_another() {
  ZipWriter inner;
  inner.add("top/inner.txt", "inner", Method::store);
  const std::string nested = ZipWriter::local_bytes(inner[0]);
  ZipWriter w;
  w.add("top/outer.txt", "outer:" + nested, Method::store);
  ZipItem record = inner[0];
  record.written = false;
  record.offset = 30 + std::string_view("top/outer.txt").size() + std::string_view("outer:").size();
  w.add(std::move(record));
  return w.bytes();
}

// A stored entry whose sizes, in both headers, reach `reach` bytes into the directory, with the
// CRC-32 of what they cover, so libzip extracts the start of the directory as part of the entry.
// That start is the other entry's record, which does not change with this one.
// unzip: overlapped components; zipfile: "Overlapped entries".
std::string data_reaching_into_the_directory(std::size_t reach) {
  ZipWriter w;
  w.add("top/a.txt", "A", Method::store);
  w.add("top/b.txt", "bbbb", Method::store);
  const std::string covered = w[1].data + w.bytes().substr(w.directory_offset(), reach);
  for (ZipHeader* h : {&w[1].local, &w[1].central}) {
    h->compressed = h->size = covered.size();
    h->crc = crc32_of(covered);
  }
  return w.bytes();
}

// libzip reads on; unzip: "bad zipfile offset (local header sig)"; zipfile: "Bad magic number
// for file header".
std::string local_header_without_signature() {
  return one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.signature = std::string(4, '\0'); });
}

// unzip writes the 5 bytes the local header gives, with their CRC; libzip and zipfile write 12.
std::string local_header_says_five_bytes() {
  return one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) {
    e.local.compressed = e.local.size = 5;
    e.local.crc = crc32_of(kHello.substr(0, 5));
  });
}

// unzip: "mismatching local filename", continuing with the directory's; zipfile: names differ.
std::string local_header_names_another_file() {
  return one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.local.name = "top/b.txt"; });
}

// unzip copies the deflated bytes out as they are, then finds a bad CRC; zipfile inflates them.
std::string local_header_says_stored() {
  return one_entry("top/a.txt", kHello, Method::deflate, [](ZipItem& e) { e.local.method = 0; });
}

// A descriptor-flagged entry without its descriptor, the next entry right after the data.
// unzip: overlapped components (it skips a descriptor there); zipfile reads on.
std::string descriptor_missing() {
  ZipWriter w;
  w.add_with_descriptor("top/a.txt", "AAAA", Method::store, {});
  w[0].descriptor.clear();
  w.add("top/b.txt", "B");
  return w.bytes();
}

// unzip: "mismatch between local and central GPF bit 11", a warning; zipfile reads it.
std::string utf8_flag_in_record_only() {
  return one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.central.flags |= 1u << 11; });
}

// Info-ZIP's extended timestamp: the local header holds modification and access times, the
// directory record only the first, so the two extra fields differ in length.
std::string timestamp_field(bool local) {
  return local ? le(0x5455, 2) + le(9, 2) + '\x03' + le(1700000000, 4) + le(1700000001, 4)
               : le(0x5455, 2) + le(5, 2) + '\x03' + le(1700000000, 4);
}

// `prefix` and four bytes more, chosen so that the whole has the CRC-32 `crc`: the CRC's state is
// walked back from `crc` through four table steps to the state those bytes must meet.
std::string content_with_crc(std::string prefix, std::uint32_t crc) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  std::uint32_t state = ~crc;
  for (int step = 0; step < 4; ++step) {
    std::uint32_t index = 0;
    while (table[index] >> 24 != state >> 24) ++index;  // the table's top bytes are all distinct
    state = ((state ^ table[index]) << 8) | index;
  }
  return prefix + le(state ^ ~crc32_of(prefix), 4);
}

// Layouts that careful writers make, with what each should extract.
struct Accepted {
  const char* what;
  std::string archive;
  std::vector<std::pair<std::string, std::string>> files;
};

std::vector<Accepted> accepted_layouts() {
  const std::string signature_crc_a = content_with_crc("a", 0x08074b50);
  const std::string signature_crc_b = content_with_crc("b", 0x08074b50);
  return {
      {"data descriptors with and without their signature, stored and deflated",
       [] {
         ZipWriter w;
         w.add_folder("top/");
         w.add_with_descriptor("top/a.txt", kHello, Method::deflate, {});
         w.add_with_descriptor("top/b.txt", "stored", Method::store, {.signature = false});
         w.add_with_descriptor("top/empty", "", Method::deflate, {});
         w.add("top/c.txt", "C");
         return w.bytes();
       }(),
       {{"a.txt", kHello}, {"b.txt", "stored"}, {"empty", ""}, {"c.txt", "C"}}},
      {"ZIP64 data descriptors after local headers with a ZIP64 field of zeros",
       [] {
         ZipWriter w;
         w.add_with_descriptor("top/a.txt", kHello, Method::deflate, {.zip64 = true});
         w.add_with_descriptor("top/b.txt", "B", Method::store, {.signature = false, .zip64 = true});
         return w.bytes();
       }(),
       {{"a.txt", kHello}, {"b.txt", "B"}}},
      // A CRC equal to the descriptor's signature makes its first word read either way.
      {"descriptors of content whose CRC-32 is the descriptor's signature, the next entry right after",
       [&] {
         ZipWriter w;
         w.add_with_descriptor("top/a.bin", signature_crc_a, Method::store, {});
         w.add_with_descriptor("top/b.bin", signature_crc_b, Method::store, {.signature = false});
         w.add("top/c.txt", "C", Method::store);
         return w.bytes();
       }(),
       {{"a.bin", signature_crc_a}, {"b.bin", signature_crc_b}, {"c.txt", "C"}}},
      {"local header keeps the uncompressed size before a descriptor (zip writing to a pipe)",
       [] {
         ZipWriter w;
         w.add_with_descriptor("top/a.txt", kHello, Method::deflate, {});
         w[0].local.size = kHello.size();
         return w.bytes();
       }(),
       {{"a.txt", kHello}}},
      {"local extra data longer than the record's (Info-ZIP timestamps), and 60,000 bytes of it",
       [] {
         ZipWriter w;
         w.add("top/a.txt", kHello);
         w[0].local.extra = timestamp_field(true);
         w[0].central.extra = timestamp_field(false);
         w.add("top/b.txt", "B", Method::store);
         w[1].local.extra = le(0xCAFE, 2) + le(60'000, 2) + std::string(60'000, 'x');
         return w.bytes();
       }(),
       {{"a.txt", kHello}, {"b.txt", "B"}}},
      {"sizes and offset in ZIP64 fields",
       one_entry("top/a.txt", kHello, Method::deflate, [](ZipItem& e) { e.local.zip64 = e.central.zip64 = true; }),
       {{"a.txt", kHello}}},
      {"as git archive writes: top folder, timestamps, a streamed file, the commit in the comment",
       [] {
         ZipWriter w;
         const std::string stamp = le(0x5455, 2) + le(5, 2) + '\x01' + le(1700000000, 4);
         w.add_folder("repo-main/");
         w.add("repo-main/README.md", kHello);
         w.add_with_descriptor("repo-main/big.bin", noise(70'000), Method::deflate, {});
         w.add_folder("repo-main/src/");
         w.add("repo-main/src/x.c", "int x;\n", Method::store);
         for (std::size_t i = 0; i < w.size(); ++i) w[i].local.extra = w[i].central.extra = stamp;
         w.comment = "0123456789abcdef0123456789abcdef01234567";
         return w.bytes();
       }(),
       {{"README.md", kHello}, {"big.bin", noise(70'000)}, {"src/x.c", "int x;\n"}}},
  };
}

TEST(Extract, EachEntryIsReadOneWay) {
  std::vector<Case> cases = {
      // Records that share bytes: more is written than the archive holds.
      {"200 directory records on one 1 MiB entry", records_sharing_one_entry(200, 1 << 20), "zip_path", {}},
      {"3 directory records of one name on one 1 MiB entry", records_sharing_one_entry(3, 1 << 20, Names::one),
       "zip_path", {}},
      {"a directory record names another entry's local header", record_naming_another_header(), "zip_path", {}},
      {"an entry inside another's stored data", entry_inside_another(), "zip_path", {}},
      {"stored data reaching into the directory", data_reaching_into_the_directory(20), "zip_path", {}},
      // Local headers that say something else than their records.
      {"local header without its signature", local_header_without_signature(), "zip_path", {}},
      {"stored, local header says 5 bytes of 12", local_header_says_five_bytes(), "zip_path", {}},
      {"deflated, local header gives another uncompressed size",
       one_entry("top/a.txt", kHello, Method::deflate, [](ZipItem& e) { e.local.size += 1; }), "zip_path", {}},
      {"local header gives sizes of zero without a data descriptor (unzip writes nothing)",
       one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.local.compressed = e.local.size = 0; }),
       "zip_path", {}},
      {"local header gives another CRC (unzip: bad CRC)",
       one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.local.crc ^= 1; }), "zip_path", {}},
      {"local header says stored, the record deflated", local_header_says_stored(), "zip_path", {}},
      {"local header names another file", local_header_names_another_file(), "zip_path", {}},
      {"local header's name differs in case only",
       one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.local.name = "top/A.txt"; }), "zip_path", {}},
      {"local header flags the entry encrypted",
       one_entry("top/a.txt", kHello, Method::store, [](ZipItem& e) { e.local.flags |= 1; }), "zip_path", {}},
      {"UTF-8 flag on a non-ASCII name in the record only (zipfile: the names differ)",
       one_entry("top/caf\xc3\xa9.txt", kHello, Method::store, [](ZipItem& e) { e.central.flags |= 1u << 11; }),
       "zip_path", {}},
      {"UTF-8 flag on an ASCII name in the record only (unzip warns of the difference)", utf8_flag_in_record_only(),
       "zip_path", {}},
      // Data descriptors take room after the data.
      {"data descriptor missing, the next entry where the data ends", descriptor_missing(), "zip_path", {}},
      {"data descriptor cut short by the directory",
       [] {
         ZipWriter w;
         w.add_with_descriptor("top/a.txt", "AAAA", Method::store, {});
         w[0].descriptor.resize(8);
         return w.bytes();
       }(),
       "zip_path", {}},
      {"ZIP64 data descriptor cut short by the directory",
       [] {
         ZipWriter w;
         w.add_with_descriptor("top/a.txt", "AAAA", Method::store, {.zip64 = true});
         w[0].descriptor.resize(20);
         return w.bytes();
       }(),
       "zip_path", {}},
      // ZIP64 values: what they claim is never allocated or read.
      {"ZIP64 sizes claiming 2^64 - 1 bytes",
       one_entry("top/a.txt", kHello, Method::store,
                 [](ZipItem& e) {
                   for (ZipHeader* h : {&e.local, &e.central}) {
                     h->zip64 = true;
                     h->compressed = h->size = ~0ull;
                   }
                 }),
       "zip_path", {}},
      {"ZIP64 offset past the end of the archive",
       one_entry("top/a.txt", kHello, Method::store,
                 [](ZipItem& e) {
                   e.central.zip64 = true;
                   e.offset = 1ull << 40;
                 }),
       "zip_path", {}},
      {"sizes left all ones without a ZIP64 field (libzip refuses the directory)",
       one_entry("top/a.txt", kHello, Method::store,
                 [](ZipItem& e) { e.central.compressed = e.central.size = 0xFFFFFFFF; }),
       "zip:", {}},
      {"two ZIP64 fields in the local header",
       one_entry("top/a.txt", kHello, Method::store,
                 [](ZipItem& e) {
                   e.local.zip64 = true;
                   e.local.extra = le(1, 2) + le(16, 2) + le(5, 8) + le(5, 8);
                 }),
       "zip_path", {}},
      // Entries that land on one path once the top folder is dropped.
      {"top/a\\b.txt and top/a/b.txt", entries({{"top/a\\b.txt", "1"}, {"top/a/b.txt", "2"}}), "zip_path", {}},
      {"top//a.txt and top/a.txt", entries({{"top//a.txt", "1"}, {"top/a.txt", "2"}}), "zip_path", {}},
      {"one/x.txt and two/x.txt", entries({{"one/x.txt", "1"}, {"two/x.txt", "2"}}), "zip_path", {}},
      {"a file and a folder of one name", entries({{"top/d/", ""}, {"top/d", "file"}}), "zip_path", {}},
      {"one name twice", entries({{"top/a.txt", "1"}, {"top/a.txt", "2"}}), "zip_path", {}},
      {"a folder named twice", entries({{"top/d/", ""}, {"top\\d\\", ""}, {"top/d/x", "X"}}), "", {{"d/x", "X"}}},
      {"names that differ in case are two files", entries({{"top/A.txt", "1"}, {"top/a.txt", "2"}}), "",
       {{"A.txt", "1"}, {"a.txt", "2"}}},
  };
  for (auto& a : accepted_layouts()) cases.push_back({a.what, std::move(a.archive), "", std::move(a.files)});
  for (const auto& c : cases) expect_extraction(c);
}

// What unzip and Python's zipfile make of an archive, against libzip.
struct Readers {
  bool unzip_tests_clean = false;     // `unzip -t` finds no error and warns of nothing
  bool zipfile_reads_clean = false;   // zipfile opens it and reads every entry
  bool unzip_reads_as_libzip = true;  // `unzip -p` gives each entry the bytes libzip gives it
  bool operator==(const Readers&) const = default;
};

std::string libzip_content(zip_t* za, zip_uint64_t index) {
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) return "(refused)";
  std::string out;
  std::array<char, 65536> buf;
  for (zip_int64_t n; (n = zip_fread(f, buf.data(), buf.size())) > 0;) {
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

Readers readers_on(const fs::path& zip) {
  Readers r;
  r.unzip_tests_clean = std::system(("unzip -tqq '" + zip.native() + "' >/dev/null 2>&1").c_str()) == 0;
  r.zipfile_reads_clean = output_of("/usr/bin/python3 -c 'import sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                    "[z.read(i) for i in z.infolist()]\n"
                                    "print(\"clean\")' '" +
                                    zip.native() + "' 2>/dev/null") == "clean\n";
  int err = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
  if (!za) return r;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(zip_get_num_entries(za, 0)); ++i) {
    const std::string name = zip_get_name(za, i, 0);
    if (output_of("unzip -p '" + zip.native() + "' '" + name + "' 2>/dev/null") != libzip_content(za, i)) {
      r.unzip_reads_as_libzip = false;
    }
  }
  zip_discard(za);
  return r;
}

// Why the layouts above are refused: unzip or zipfile refuses each, or unzip extracts other
// bytes than libzip would; and what careful writers make, all three read alike. Needs unzip and
// Python.
TEST(Extract, RefusedLayoutsAreReadOtherwise) {
  if (::access("/usr/bin/unzip", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "unzip or python3 missing";
  }
  struct Layout {
    std::string what;
    std::string archive;
    Readers expected;
  };
  std::vector<Layout> layouts = {
      {"records sharing one entry", records_sharing_one_entry(3, 1000), {false, false, true}},
      {"a record naming another entry's header", record_naming_another_header(), {false, false, true}},
      {"an entry inside another", entry_inside_another(), {false, false, true}},
      {"stored data reaching into the directory", data_reaching_into_the_directory(20), {false, false, true}},
      {"local header without its signature", local_header_without_signature(), {false, false, false}},
      {"stored, local header says 5 bytes of 12", local_header_says_five_bytes(), {true, true, false}},
      {"local header names another file", local_header_names_another_file(), {false, false, true}},
      {"local header says stored, the record deflated", local_header_says_stored(), {false, true, false}},
      {"data descriptor missing", descriptor_missing(), {false, true, true}},
      {"UTF-8 flag in the record only", utf8_flag_in_record_only(), {false, true, true}},
  };
  for (auto& a : accepted_layouts()) layouts.push_back({a.what, std::move(a.archive), {true, true, true}});
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.what);
    test::Sandbox box;
    fs::path zip = box.root() / "a.zip";
    test::write_file(zip, l.archive);
    Readers r = readers_on(zip);
    EXPECT_EQ(r.unzip_tests_clean, l.expected.unzip_tests_clean);
    EXPECT_EQ(r.zipfile_reads_clean, l.expected.zipfile_reads_clean);
    EXPECT_EQ(r.unzip_reads_as_libzip, l.expected.unzip_reads_as_libzip);
  }
}

// Archives made by Info-ZIP's zip and Python's zipfile, to a file and to a pipe (which gives every
// file a data descriptor, and zipfile's ZIP64 entries a ZIP64 field of zeros), extract whole.
// Needs zip, unzip and Python.
TEST(Extract, ArchivesOfCommonWritersExtract) {
  for (const char* tool : {"/usr/bin/zip", "/usr/bin/unzip", "/usr/bin/python3"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
  }
  test::Sandbox box;
  const fs::path tree = box.root() / "tree";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", kHello}, {"empty", ""}, {"sub/b.bin", noise(100'000)}, {"sub/deeper/c.txt", "C\n"},
      {"caf\xc3\xa9.txt", "utf-8 name"}};
  for (const auto& [name, content] : files) {
    fs::create_directories((tree / "repo-main" / name).parent_path());
    test::write_file(tree / "repo-main" / name, content);
  }
  const std::string python_writer =
      "import io, os, sys, zipfile\n"
      "class Pipe(io.RawIOBase):\n"
      "    def __init__(self, f): self.f = f\n"
      "    def writable(self): return True\n"
      "    def write(self, b): return self.f.write(b)\n"
      "with open(sys.argv[1], 'wb') as f:\n"
      "    out = Pipe(f) if sys.argv[2] == 'pipe' else f\n"
      "    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        for folder, _, names in sorted(os.walk('repo-main')):\n"
      "            z.write(folder)\n"
      "            for n in sorted(names):\n"
      "                with open(os.path.join(folder, n), 'rb') as src, "
      "z.open(os.path.join(folder, n), 'w', force_zip64=n.endswith('.bin')) as dst:\n"
      "                    dst.write(src.read())\n";
  test::write_file(box.root() / "writer.py", python_writer);
  const std::string in_tree = "cd '" + tree.native() + "' && ";
  const std::pair<const char*, std::string> writers[] = {
      {"zip -r", in_tree + "zip -qr ../out.zip repo-main"},
      {"zip -r to a pipe", in_tree + "zip -qr - repo-main | cat > ../out.zip"},
      {"zipfile", in_tree + "/usr/bin/python3 ../writer.py ../out.zip file"},
      {"zipfile to a pipe", in_tree + "/usr/bin/python3 ../writer.py ../out.zip pipe"},
  };
  for (const auto& [what, command] : writers) {
    SCOPED_TRACE(what);
    const fs::path zip = box.root() / "out.zip";
    const fs::path dest = box.root() / "x";
    fs::remove(zip);
    fs::remove_all(dest);
    fs::create_directories(dest);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(readers_on(zip), (Readers{true, true, true}));
    auto r = extract_dropping_top(zip, dest);
    ASSERT_TRUE(r) << r.error();
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) count += e.is_regular_file();
    EXPECT_EQ(count, files.size());
    for (const auto& [name, content] : files) EXPECT_EQ(test::read_file(dest / name), content) << name;
  }
}

TEST(Extract, MissingArchive) {
  test::Sandbox box;
  auto r = extract_dropping_top(box.root() / "none.zip", box.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open_zip:No such file or directory");
}

TEST(Extract, EntryNames) {
  EXPECT_EQ(entry_path("top/").value().parts.size(), 0u);
  EXPECT_EQ(entry_path("").value().parts.size(), 0u);
  EXPECT_EQ(entry_path("file").value().parts.size(), 0u);
  auto p = entry_path("top/a//b/");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->folder);
  EXPECT_EQ(p->parts, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(entry_path("top/..").error(), "zip_path");
  EXPECT_EQ(entry_path("..").error(), "zip_path");
  EXPECT_TRUE(entry_path("top/a:b").has_value()) << "a colon later in a name is an ordinary character here";
}

}  // namespace
}  // namespace vexa::repo
