#include "repo_downloads/zip_raw_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/fs.hpp"
#include "repo_downloads/zip_layout.hpp"
#include "repo_downloads/zip_records.hpp"

namespace vexa::repo {
namespace {

using namespace zipfmt;

bool read_at(platform::File& in, std::uint64_t offset, unsigned char* out, std::size_t n) {
  auto got = in.read_full_at(offset, reinterpret_cast<char*>(out), n);
  return got && *got == n;
}

// Where one end record says the central directory is.
struct Directory {
  std::uint64_t offset = 0, size = 0, count = 0;
};

enum class Reading { none, one, two_ways };

// What the end record at `at` describes. ZIP readers differ in what they trust in it: libzip
// takes the directory at the record's offset and passes over a record whose counts disagree;
// unzip and Python's zipfile take the directory that ends where the record (or its ZIP64 record)
// begins, and read the counts they like. A record that those readings could part on is read
// two ways.
Reading describe(platform::File& in, std::uint64_t file_size, std::uint64_t at, const unsigned char* rec,
                 Directory& dir) {
  // Another disk: not a record of a single-file archive (libzip refuses one; garbage in the
  // last entry's data can look like this).
  if (le(rec + 4, 2) != 0 || le(rec + 6, 2) != 0) return Reading::none;
  if (le(rec + 8, 2) != le(rec + 10, 2)) return Reading::two_ways;  // entries on this disk, in total
  dir = {.offset = le(rec + 16, 4), .size = le(rec + 12, 4), .count = le(rec + 10, 2)};
  std::uint64_t dir_end = at;  // where the readers that go by place expect it to end

  unsigned char loc[kLocatorLen];
  if (at >= kLocatorLen && read_at(in, at - kLocatorLen, loc, kLocatorLen) && le(loc, 4) == kEnd64LocatorSig) {
    unsigned char r64[kEnd64Len];
    std::uint64_t r64_at = le(loc + 8, 8);
    if (le(loc + 4, 4) != 0 || r64_at > file_size || !read_at(in, r64_at, r64, kEnd64Len) ||
        le(r64, 4) != kEnd64Sig || le(r64 + 16, 4) != 0 || le(r64 + 20, 4) != 0) {
      return Reading::none;
    }
    if (le(r64 + 24, 8) != le(r64 + 32, 8)) return Reading::two_ways;
    Directory wide{.offset = le(r64 + 48, 8), .size = le(r64 + 40, 8), .count = le(r64 + 32, 8)};
    // A 32-bit field either defers to the wide record (all ones) or must say the same.
    auto merge = [](std::uint64_t narrow, std::uint64_t all_ones, std::uint64_t wide_value, std::uint64_t& out) {
      if (narrow == all_ones || narrow == wide_value) {
        out = wide_value;
        return true;
      }
      return false;
    };
    if (!merge(dir.count, 0xFFFF, wide.count, dir.count) || !merge(dir.size, 0xFFFFFFFF, wide.size, dir.size) ||
        !merge(dir.offset, 0xFFFFFFFF, wide.offset, dir.offset)) {
      return Reading::two_ways;
    }
    // zipfile reads the ZIP64 record just before the locator, whatever the locator says, and
    // falls back to the classic record when there is none there.
    if (at < kLocatorLen + kEnd64Len || r64_at != at - kLocatorLen - kEnd64Len) return Reading::two_ways;
    dir_end = r64_at;
  }

  // Cheap checks only: the directory lies before its end record and starts with an entry.
  if (dir.offset > dir_end || dir.size > dir_end - dir.offset) return Reading::none;
  if (dir.count > dir.size / kCentralLen) return Reading::none;
  unsigned char sig[4];
  if (dir.count > 0 && (!read_at(in, dir.offset, sig, 4) || le(sig, 4) != kCentralSig)) return Reading::none;
  // A record away from its directory ("bytes before the archive", or a record repeated in the
  // comment) is read at its offset by one reader and by its place by others: when an entry
  // sits at that other place too, they read two directories.
  if (dir.size > 0 && dir.offset + dir.size != dir_end && dir.size <= dir_end &&
      read_at(in, dir_end - dir.size, sig, 4) && le(sig, 4) == kCentralSig) {
    return Reading::two_ways;
  }
  return Reading::one;
}

}  // namespace

std::optional<std::vector<RawEntryName>> raw_entry_names(const std::filesystem::path& archive) {
  auto file = platform::File::open_read(archive);
  if (!file) return std::nullopt;
  auto& in = *file;
  auto file_size = in.size();
  if (!file_size || *file_size < kEndLen) return std::nullopt;
  const std::uint64_t size = *file_size;

  // End records sit in the last 22 + 65,535 bytes (the comment is at most that long). Every one
  // found there counts: a comment can hold a second record, and readers differ in which they take.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, kEndLen + 65535);
  const std::uint64_t tail_at = size - tail_len;
  std::string tail(tail_len, '\0');
  auto* t = reinterpret_cast<unsigned char*>(tail.data());
  if (!read_at(in, tail_at, t, tail_len)) return std::nullopt;

  std::optional<Directory> found;
  Reading last = Reading::none;
  for (std::uint64_t i = 0; i + kEndLen <= tail_len; ++i) {
    if (le(t + i, 4) != kEndSig) continue;
    Directory dir;
    last = describe(in, size, tail_at + i, t + i, dir);
    switch (last) {
      case Reading::none:
        continue;
      case Reading::two_ways:
        return std::nullopt;
      case Reading::one:
        // A record repeated in the comment describes the same directory: still one reading.
        if (found && (found->offset != dir.offset || found->size != dir.size || found->count != dir.count)) {
          return std::nullopt;
        }
        found = dir;
    }
  }
  // unzip and zipfile search from the end and take the last record whatever it says (another
  // disk, a directory out of place): it must be one that describes the directory.
  if (!found || last != Reading::one) return std::nullopt;
  // Every entry takes a local header of its own before the directory: records that share one
  // are refused before anything is kept for them.
  if (found->count > found->offset / kLocalLen) return std::nullopt;

  std::string cd(found->size, '\0');
  if (!read_at(in, found->offset, reinterpret_cast<unsigned char*>(cd.data()), cd.size())) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(cd.data());
  std::vector<RawEntryName> names;
  names.reserve(found->count);
  std::vector<Extent> extents;
  extents.reserve(found->count);
  std::uint64_t pos = 0;
  for (std::uint64_t i = 0; i < found->count; ++i) {
    if (cd.size() - pos < kCentralLen || le(p + pos, 4) != kCentralSig) return std::nullopt;
    std::uint64_t name_len = le(p + pos + 28, 2), extra_len = le(p + pos + 30, 2), comment_len = le(p + pos + 32, 2);
    std::uint64_t entry_len = kCentralLen + name_len + extra_len + comment_len;
    if (cd.size() - pos < entry_len) return std::nullopt;
    const unsigned char* entry = p + pos;
    std::string_view stored(cd.data() + pos + kCentralLen, name_len);
    std::string_view extra(stored.data() + name_len, extra_len);
    auto unicode = unicode_path(extra, stored, le(entry + 8, 2));
    if (unicode.two_ways) return std::nullopt;
    auto record = central_record(entry, stored, extra);
    if (!record) return std::nullopt;
    auto extent = local_extent(in, *record);
    if (!extent) return std::nullopt;
    extents.push_back(*extent);
    names.push_back({std::string(stored), std::move(unicode.name)});
    pos += entry_len;
  }
  // The directory is exactly its entries: bytes left over could be read as further entries.
  if (pos != cd.size()) return std::nullopt;
  if (!apart(extents, found->offset)) return std::nullopt;
  return names;
}

}  // namespace vexa::repo
