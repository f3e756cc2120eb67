#include "repo_downloads/zip_raw_names.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/fs.hpp"

namespace vexa::repo {
namespace {

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool read_at(platform::File& in, std::uint64_t offset, unsigned char* out, std::size_t n) {
  auto got = in.read_full_at(offset, reinterpret_cast<char*>(out), n);
  return got && *got == n;
}

}  // namespace

std::vector<bool> raw_names_with_nul(const std::filesystem::path& archive) {
  auto file = platform::File::open_read(archive);
  if (!file) return {};
  auto& in = *file;
  auto file_size = in.size();
  if (!file_size) return {};
  const std::uint64_t size = *file_size;
  if (size < 22) return {};

  // The end record sits in the last 22 + 65,535 bytes (its comment is at most that long).
  std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  std::string tail(tail_len, '\0');
  if (!read_at(in, size - tail_len, reinterpret_cast<unsigned char*>(tail.data()), tail_len)) return {};
  auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::size_t eocd = std::string::npos;
  for (std::size_t i = tail_len - 22 + 1; i-- > 0;) {
    if (le(t + i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return {};
  std::uint64_t count = le(t + eocd + 10, 2);
  std::uint64_t cd_size = le(t + eocd + 12, 4);
  std::uint64_t cd_offset = le(t + eocd + 16, 4);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // ZIP64: the locator lies just before the end record.
    std::uint64_t eocd_abs = size - tail_len + eocd;
    if (eocd_abs < 20) return {};
    unsigned char loc[20];
    if (!read_at(in, eocd_abs - 20, loc, 20) || le(loc, 4) != 0x07064b50) return {};
    unsigned char rec[56];
    if (!read_at(in, le(loc + 8, 8), rec, 56) || le(rec, 4) != 0x06064b50) return {};
    count = le(rec + 32, 8);
    cd_size = le(rec + 40, 8);
    cd_offset = le(rec + 48, 8);
  }

  if (cd_offset > size || cd_size > size - cd_offset) return {};
  std::string cd(cd_size, '\0');
  if (!read_at(in, cd_offset, reinterpret_cast<unsigned char*>(cd.data()), cd_size)) return {};
  auto* p = reinterpret_cast<const unsigned char*>(cd.data());

  std::vector<bool> flags;
  std::uint64_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cd_size - pos < 46 || le(p + pos, 4) != 0x02014b50) return {};
    std::uint64_t name_len = le(p + pos + 28, 2), extra_len = le(p + pos + 30, 2),
                  comment_len = le(p + pos + 32, 2);
    if (cd_size - pos - 46 < name_len) return {};
    std::string_view name(cd.data() + pos + 46, name_len);
    flags.push_back(name.find('\0') != std::string_view::npos);
    pos += 46 + name_len + extra_len + comment_len;
    if (pos > cd_size) return {};
  }
  return flags;
}

}  // namespace vexa::repo
