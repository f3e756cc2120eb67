#include "repo_downloads/zip_records.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace vexa::repo::zipfmt {
namespace {

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

std::size_t extra_fields(std::string_view extra, std::uint16_t id, std::span<std::string_view> out) {
  std::size_t found = 0;
  while (extra.size() >= 4) {
    std::uint64_t field_id = le(extra, 0, 2), len = le(extra, 2, 2);
    if (len > extra.size() - 4) break;
    if (field_id == id) {
      if (found < out.size()) out[found] = extra.substr(4, len);
      ++found;
    }
    extra.remove_prefix(4 + len);
  }
  return found;
}

// Readers agree only on a single field of version 1 on a name not flagged UTF-8, and take its
// name when it carries the CRC-32 of the stored one. Otherwise they part: libzip takes the first
// of two fields and unzip the last; libzip applies a field to a name flagged UTF-8 where unzip and
// zipfile keep the stored name; unzip applies a version 0 field and libzip ignores it.
UnicodePath unicode_path(std::string_view extra, std::string_view stored, std::uint64_t flags) {
  std::array<std::string_view, 2> fields;
  const std::size_t count = extra_fields(extra, kUnicodePathId, fields);
  if (count == 0) return {};
  std::string_view field = fields[0];
  if (count > 1 || (flags & kFlagUtf8) != 0 || (!field.empty() && field[0] != 1)) return {.two_ways = true};
  UnicodePath out;
  if (field.size() >= 5 && le(field, 1, 4) == crc32_of(stored)) out.name = std::string(field.substr(5));
  return out;
}

bool widen_from_zip64(std::string_view extra, std::span<std::uint64_t* const> values) {
  if (std::none_of(values.begin(), values.end(), [](const std::uint64_t* v) { return *v == 0xFFFFFFFF; })) return true;
  std::array<std::string_view, 2> fields;
  if (extra_fields(extra, kZip64Id, fields) != 1) return false;
  std::string_view field = fields[0];
  for (std::uint64_t* value : values) {
    if (*value != 0xFFFFFFFF) continue;
    if (field.size() < 8) return false;
    *value = le(field, 0, 8);
    field.remove_prefix(8);
  }
  return true;
}

}  // namespace vexa::repo::zipfmt
