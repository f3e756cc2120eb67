#pragma once
// ZIP records as they are stored, for the raw scans that decide whether an archive means one set
// of files to every common reader before the ZIP library extracts it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::repo::zipfmt {

inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kEnd64Sig = 0x06064b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kDescriptorSig = 0x08074b50;
inline constexpr std::uint64_t kEndLen = 22, kLocatorLen = 20, kEnd64Len = 56, kCentralLen = 46, kLocalLen = 30;

inline constexpr std::uint64_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint64_t kFlagDescriptor = 1u << 3;
inline constexpr std::uint64_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint64_t kFlagUtf8 = 1u << 11;

inline constexpr std::uint16_t kZip64Id = 0x0001;
inline constexpr std::uint16_t kUnicodePathId = 0x7075;

// A little-endian field of `n` bytes.
inline std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t le(std::string_view bytes, std::size_t at, int n) {
  return le(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n);
}

// The data of each extra field `id` in `extra`, up to `out.size()` of them; gives how many there
// are. Bytes too few to make a field end the list, as every reader takes them.
std::size_t extra_fields(std::string_view extra, std::uint16_t id, std::span<std::string_view> out);

// What an entry's Unicode Path field (0x7075) makes of its name; see the .cpp for where readers
// part on it.
struct UnicodePath {
  bool two_ways = false;
  std::optional<std::string> name;
};
UnicodePath unicode_path(std::string_view extra, std::string_view stored, std::uint64_t flags);

// Replaces, in order, each value that its 32-bit field left all ones by the next 8 bytes of the
// header's ZIP64 field, as readers do. False when one is all ones and the field is missing, too
// short, or given twice (readers that take the first and those that take every one can part).
bool widen_from_zip64(std::string_view extra, std::span<std::uint64_t* const> values);

}  // namespace vexa::repo::zipfmt
