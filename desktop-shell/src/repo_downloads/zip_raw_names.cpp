#include "repo_downloads/zip_raw_names.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/fs.hpp"

namespace vexa::repo {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint64_t kEndLen = 22, kLocatorLen = 20, kEnd64Len = 56, kCentralLen = 46, kLocalLen = 30;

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

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint64_t kUtf8Flag = 1u << 11;

// What an entry's Unicode Path field (0x7075) makes of its name. Readers agree only on a single
// field of version 1 on a name not flagged UTF-8, and take its name when it carries the CRC-32
// of the stored one. Otherwise they part: libzip takes the first of two fields and unzip the
// last; libzip applies a field to a name flagged UTF-8 where unzip and zipfile keep the stored
// name; unzip applies a version 0 field and libzip ignores it.
struct UnicodePath {
  bool two_ways = false;
  std::optional<std::string> name;
};

UnicodePath unicode_path(std::string_view extra, std::string_view stored, std::uint64_t flags) {
  UnicodePath out;
  bool seen = false;
  while (extra.size() >= 4) {
    auto* e = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint64_t id = le(e, 2), len = le(e + 2, 2);
    if (len > extra.size() - 4) break;
    if (id == kUnicodePathId) {
      if (seen || (flags & kUtf8Flag) != 0 || (len >= 1 && e[4] != 1)) return {.two_ways = true};
      seen = true;
      if (len >= 5 && le(e + 5, 4) == crc32_of(stored)) out.name = std::string(extra.substr(9, len - 5));
    }
    extra.remove_prefix(4 + len);
  }
  return out;
}

// Where an entry's local header is: the directory's 32-bit field, or its ZIP64 field when that
// field is all ones. The ZIP64 extra field holds the wide values in a fixed order, each present
// only when its 32-bit field is all ones.
std::optional<std::uint64_t> local_header_offset(const unsigned char* entry, std::string_view extra) {
  std::uint64_t offset = le(entry + 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  std::uint64_t skip = (le(entry + 24, 4) == 0xFFFFFFFF ? 8 : 0) + (le(entry + 20, 4) == 0xFFFFFFFF ? 8 : 0);
  while (extra.size() >= 4) {
    auto* e = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint64_t id = le(e, 2), len = le(e + 2, 2);
    if (len > extra.size() - 4) break;
    if (id == 0x0001) return len >= skip + 8 ? std::optional(le(e + 4 + skip, 8)) : std::nullopt;
    extra.remove_prefix(4 + len);
  }
  return std::nullopt;
}

// Whether the local header's own extra data names the entry two ways. A header that cannot be
// read is left to the ZIP reader, which refuses to extract that entry.
bool local_header_two_ways(platform::File& in, std::uint64_t offset) {
  // One read nearly always covers the header with its name and extra data.
  std::array<char, 1024> head;
  auto got = in.read_full_at(offset, head.data(), head.size());
  if (!got || *got < kLocalLen) return false;
  auto* h = reinterpret_cast<const unsigned char*>(head.data());
  if (le(h, 4) != kLocalSig) return false;
  std::uint64_t name_len = le(h + 26, 2), extra_len = le(h + 28, 2);
  if (extra_len == 0) return false;
  std::string_view fields(head.data() + kLocalLen, *got - kLocalLen);
  std::string rest;
  if (fields.size() < name_len + extra_len) {
    rest.resize(name_len + extra_len);
    if (!read_at(in, offset + kLocalLen, reinterpret_cast<unsigned char*>(rest.data()), rest.size())) return false;
    fields = rest;
  }
  return unicode_path(fields.substr(name_len, extra_len), fields.substr(0, name_len), le(h + 6, 2)).two_ways;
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
    const unsigned char* entry = p + pos;
    std::string_view stored(cd.data() + pos + kCentralLen, name_len);
    std::string_view extra(stored.data() + name_len, extra_len);
    auto unicode = unicode_path(extra, stored, le(entry + 8, 2));
    if (unicode.two_ways) return std::nullopt;
    if (auto local = local_header_offset(entry, extra); local && local_header_two_ways(in, *local)) return std::nullopt;
    names.push_back({std::string(stored), std::move(unicode.name)});
    pos += entry_len;
  }
  // The directory is exactly its entries: bytes left over could be read as further entries.
  if (pos != cd.size()) return std::nullopt;
  return names;
}

}  // namespace vexa::repo
