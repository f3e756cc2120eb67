#include "repo_downloads/zip_layout.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "repo_downloads/zip_records.hpp"

namespace vexa::repo::zipfmt {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The length of the data descriptor at `at`: an optional signature, the CRC-32 and both sizes,
// 4 bytes each, or 8 for the sizes when the local header has a ZIP64 field. None of the readers
// extracts by its values, so only its length matters; a CRC equal to the signature is told apart
// from it as unzip does.
std::uint64_t descriptor_length(platform::File& in, std::uint64_t at, const CentralRecord& r, bool zip64) {
  std::array<char, 12> buf{};
  auto got = in.read_full_at(at, buf.data(), buf.size());
  const std::string_view w(buf.data(), got ? *got : 0);
  auto word = [&](std::size_t i) { return w.size() >= 4 * i + 4 ? le(w, 4 * i, 4) : 0; };
  const bool signature =
      word(0) == kDescriptorSig &&
      (r.crc != kDescriptorSig ||
       (word(1) == kDescriptorSig &&
        ((r.compressed & 0xFFFFFFFF) != kDescriptorSig ||
         (word(2) == kDescriptorSig && (zip64 ? r.compressed >> 32 : r.size) != kDescriptorSig))));
  return (signature ? 4 : 0) + 4 + (zip64 ? 16 : 8);
}

}  // namespace

std::optional<CentralRecord> central_record(const unsigned char* fixed, std::string_view name, std::string_view extra) {
  CentralRecord r{.name = name,
                  .flags = le(fixed + 8, 2),
                  .method = le(fixed + 10, 2),
                  .crc = le(fixed + 16, 4),
                  .compressed = le(fixed + 20, 4),
                  .size = le(fixed + 24, 4),
                  .offset = le(fixed + 42, 4)};
  // The ZIP64 field holds the wide values in this order, each only when its field is all ones.
  const std::array<std::uint64_t*, 3> wide{&r.size, &r.compressed, &r.offset};
  if (!widen_from_zip64(extra, wide)) return std::nullopt;
  return r;
}

std::optional<Extent> local_extent(platform::File& in, const CentralRecord& r) {
  // One read nearly always covers the header with its name and extra data.
  std::array<char, 1024> head;
  auto got = in.read_full_at(r.offset, head.data(), head.size());
  if (!got || *got < kLocalLen) return std::nullopt;
  const std::string_view h(head.data(), *got);
  if (le(h, 0, 4) != kLocalSig) return std::nullopt;
  const std::uint64_t flags = le(h, 6, 2), method = le(h, 8, 2), crc = le(h, 14, 4);
  std::uint64_t compressed = le(h, 18, 4), size = le(h, 22, 4);
  const std::uint64_t name_len = le(h, 26, 2), extra_len = le(h, 28, 2);
  std::string_view fields = h.substr(kLocalLen);
  std::string rest;
  if (fields.size() < name_len + extra_len) {
    rest.resize(name_len + extra_len);
    auto more = in.read_full_at(r.offset + kLocalLen, rest.data(), rest.size());
    if (!more || *more != rest.size()) return std::nullopt;
    fields = rest;
  }
  const std::string_view name = fields.substr(0, name_len), extra = fields.substr(name_len, extra_len);

  if (name != r.name || method != r.method) return std::nullopt;
  // The UTF-8 flag changes how zipfile reads a name (unzip warns of any difference in it).
  const std::uint64_t must_agree = kFlagEncrypted | kFlagStrongEncryption | kFlagUtf8;
  if (((flags ^ r.flags) & must_agree) != 0) return std::nullopt;
  if (unicode_path(extra, name, flags).two_ways) return std::nullopt;
  const std::array<std::uint64_t*, 2> wide{&size, &compressed};
  if (!widen_from_zip64(extra, wide)) return std::nullopt;
  // With a data descriptor the sizes follow the data, and every reader takes the directory's.
  const bool descriptor = (flags & kFlagDescriptor) != 0;
  auto agrees = [&](std::uint64_t local, std::uint64_t central) {
    return local == central || (descriptor && local == 0);
  };
  if (!agrees(crc, r.crc) || !agrees(compressed, r.compressed) || !agrees(size, r.size)) return std::nullopt;

  const std::uint64_t data = r.offset + kLocalLen + name_len + extra_len;
  if (r.compressed > kMax - data - 24) return std::nullopt;
  std::uint64_t end = data + r.compressed;
  if (descriptor) {
    std::array<std::string_view, 1> zip64_field;
    end += descriptor_length(in, end, r, extra_fields(extra, kZip64Id, zip64_field) != 0);
  }
  return Extent{.begin = r.offset, .end = end};
}

bool apart(std::vector<Extent>& extents, std::uint64_t directory_offset) {
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::uint64_t free_from = 0;
  for (const auto& e : extents) {
    if (e.begin < free_from) return false;
    free_from = e.end;
  }
  return free_from <= directory_offset;
}

}  // namespace vexa::repo::zipfmt
