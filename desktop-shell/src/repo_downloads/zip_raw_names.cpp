#include "repo_downloads/zip_raw_names.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/fs.hpp"

namespace vexa::repo {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint64_t kEndLen = 22, kLocatorLen = 20, kEnd64Len = 56, kCentralLen = 46;

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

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
  std::uint64_t dir_end_limit = at;
  std::uint64_t dir_end_by_place = at;  // where the readers that go by place expect it to end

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
    dir_end_limit = r64_at;
    // zipfile reads the ZIP64 record just before the locator, whatever the locator says.
    dir_end_by_place = at - kLocatorLen - std::min(at - kLocatorLen, kEnd64Len);
    unsigned char sig[4];
    if (r64_at != dir_end_by_place && read_at(in, dir_end_by_place, sig, 4) && le(sig, 4) == kEnd64Sig) {
      return Reading::two_ways;
    }
  }

  // Cheap checks only: the directory lies before its end record and starts with an entry.
  if (dir.offset > dir_end_limit || dir.size > dir_end_limit - dir.offset) return Reading::none;
  if (dir.count > dir.size / kCentralLen) return Reading::none;
  unsigned char sig[4];
  if (dir.count > 0 && (!read_at(in, dir.offset, sig, 4) || le(sig, 4) != kCentralSig)) return Reading::none;
  // A record away from its directory ("bytes before the archive", or a record repeated in the
  // comment) is read at its offset by one reader and by its place by others: when an entry
  // sits at that other place too, they read two directories.
  if (dir.size > 0 && dir.offset + dir.size != dir_end_by_place && dir.size <= dir_end_by_place &&
      read_at(in, dir_end_by_place - dir.size, sig, 4) && le(sig, 4) == kCentralSig) {
    return Reading::two_ways;
  }
  return Reading::one;
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The first Unicode Path field (0x7075) of an entry's extra data, when it is version 1 and
// carries the CRC-32 of the stored name: the name ZIP readers show in place of the stored one.
std::optional<std::string> unicode_path(std::string_view extra, std::string_view stored) {
  while (extra.size() >= 4) {
    auto* e = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint64_t id = le(e, 2), len = le(e + 2, 2);
    if (len > extra.size() - 4) return std::nullopt;
    if (id == 0x7075) {
      if (len < 5 || e[4] != 1 || le(e + 5, 4) != crc32_of(stored)) return std::nullopt;
      return std::string(extra.substr(9, len - 5));
    }
    extra.remove_prefix(4 + len);
  }
  return std::nullopt;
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

  std::string cd(found->size, '\0');
  if (!read_at(in, found->offset, reinterpret_cast<unsigned char*>(cd.data()), cd.size())) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(cd.data());
  std::vector<RawEntryName> names;
  names.reserve(found->count);
  std::uint64_t pos = 0;
  for (std::uint64_t i = 0; i < found->count; ++i) {
    if (cd.size() - pos < kCentralLen || le(p + pos, 4) != kCentralSig) return std::nullopt;
    std::uint64_t name_len = le(p + pos + 28, 2), extra_len = le(p + pos + 30, 2), comment_len = le(p + pos + 32, 2);
    std::uint64_t entry_len = kCentralLen + name_len + extra_len + comment_len;
    if (cd.size() - pos < entry_len) return std::nullopt;
    std::string_view stored(cd.data() + pos + kCentralLen, name_len);
    names.push_back({std::string(stored), unicode_path({stored.data() + name_len, extra_len}, stored)});
    pos += entry_len;
  }
  // The directory is exactly its entries: bytes left over could be read as further entries.
  if (pos != cd.size()) return std::nullopt;
  return names;
}

}  // namespace vexa::repo
