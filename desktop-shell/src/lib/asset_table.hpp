#pragma once
// The embedded front end: Brotli-compressed files in one read-only blob, found through a
// perfect-hash index built when the shell is built. Nothing here is built or copied at start.
#include <brotli/decode.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/context.hpp"

namespace vexa::assets {

// One file. Offsets point into the table's blob: keys first, then the compressed streams.
struct Entry {
  std::uint64_t data_offset;
  std::uint64_t compressed_size;
  std::uint64_t size;  // decompressed
  std::uint32_t key_offset;
  std::uint32_t key_size;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct TableData {
  std::span<const unsigned char> blob;
  std::span<const Entry> entries;  // in slot order of the perfect hash
  std::span<const std::uint32_t> displacements;  // one per bucket
  std::uint64_t seed = 0;
  std::span<const std::string_view> script_hashes;  // sorted, duplicates kept
  std::span<const PageHashes> page_hashes;
};

// The index is shared with the generator, so both sides must compute exactly the same values.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Little-endian on every host, so a table generated on one machine reads alike on another.
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

inline std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  const char* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t h = seed ^ (n * 0x9e3779b97f4a7c15ULL);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) h = std::rotl((h ^ load8(p + i)) * 0x87c37b91114253d5ULL, 31);
  if (i < n) {
    std::uint64_t w = 0;
    if (n >= 8) {
      // The last eight bytes, shifted so only the ones not yet mixed remain.
      w = load8(p + n - 8) >> (8 * (8 - (n - i)));
    } else {
      for (std::size_t j = 0; j < n; ++j) w |= std::uint64_t(static_cast<unsigned char>(p[j])) << (8 * j);
    }
    h = std::rotl((h ^ w) * 0x4cf5ad432745937fULL, 29);
  }
  return mix64(h);
}

// Maps a 32-bit value onto [0, n) without a division.
constexpr std::uint32_t reduce(std::uint32_t x, std::size_t n) {
  return static_cast<std::uint32_t>((std::uint64_t(x) * n) >> 32);
}

constexpr std::size_t bucket_of(std::uint64_t hash, std::size_t buckets) {
  return reduce(static_cast<std::uint32_t>(hash >> 32), buckets);
}

constexpr std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::size_t slots) {
  return reduce(static_cast<std::uint32_t>(mix64(hash ^ displacement)), slots);
}

// Content type by the key's extension (ASCII case ignored); application/octet-stream otherwise.
std::string_view content_type(std::string_view key);

// Request path -> table key per the serving rules, minus the fallbacks: one trailing "/" off,
// percent-decoded, leading "/" off, empty -> "index.html".
std::string request_name(std::string_view url_path);

// Decodes one compressed stream as it is read: straight into the reader's buffer, holding no
// more than the decoder's window whatever the entry's size. A stream that is cut short, damaged,
// or longer or shorter than `size` is an error, never a wrong body.
class StreamReader final : public fw::AssetBody {
 public:
  // `release_read`: the stored bytes are a read-only mapping of a file (see release_file_pages).
  StreamReader(std::span<const unsigned char> compressed, std::uint64_t size, bool release_read = false);
  Result<std::size_t> read(std::span<char> out) override;

 private:
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state_;
  const std::uint8_t* released_;  // the stored bytes before this are read and their pages dropped
  const std::uint8_t* next_in_;
  std::size_t avail_in_;
  std::uint64_t left_;
  bool finished_ = false;
};

class EmbeddedAssets final : public fw::AssetProvider {
 public:
  explicit constexpr EmbeddedAssets(TableData data) : data_(data) {}

  // One hash, one key comparison; no allocation.
  const Entry* find(std::string_view key) const noexcept;
  std::string_view key_of(const Entry& e) const noexcept;
  std::size_t size() const noexcept { return data_.entries.size(); }

  std::optional<std::string> get(std::string_view key) const override;
  void for_each(const std::function<void(std::string_view key)>& fn) const override;
  std::vector<std::string_view> csp_hashes(std::string_view page) const override;
  fw::AssetStream open(std::string_view url_path) const override;
  std::optional<fw::AssetStream> open_entry(std::string_view url_path) const override;
  // The same answer as open(), decoded whole.
  fw::AssetResponse serve(std::string_view url_path) const;

  // The entry a request path is answered with; never null for a table holding "/index.html".
  const Entry* resolve(std::string_view url_path) const;
  std::string decompress(const Entry& e) const;

 private:
  std::unique_ptr<StreamReader> reader(const Entry& e, bool release_read = false) const;
  TableData data_;
};

}  // namespace vexa::assets
