#pragma once
// Writes ZIP archives byte by byte, so a test can make an entry's local header and its directory
// record say different things, point a record anywhere, and lay entries out as common writers
// do (data descriptors, ZIP64 fields, extra data that differs between the two headers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::repo::test {

// Little-endian field of `n` bytes.
std::string le(std::uint64_t v, int n);
std::uint32_t crc32_of(std::string_view bytes);
std::string raw_deflate(std::string_view bytes);

// What one header of an entry says.
struct ZipHeader {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0;  // written as all ones with a ZIP64 field when `zip64`
  std::string extra;
  bool zip64 = false;  // sizes (and in the directory, the offset) in a ZIP64 field
};

struct ZipItem {
  ZipHeader local, central;
  std::string data;        // as stored after the local header
  std::string descriptor;  // written after the data
  std::string signature = "PK\x03\x04";
  bool written = true;  // false: only a directory record
  // Where the directory record says the local header is; unset: where it was written.
  std::optional<std::uint64_t> offset;
};

enum class Method : std::uint16_t { store = 0, deflate = 8 };

class ZipWriter {
 public:
  // An entry as a careful writer makes it: both headers say the same.
  ZipItem& add(std::string name, std::string_view content, Method method = Method::deflate);
  ZipItem& add_folder(std::string name);
  // CRC and sizes follow the data in a descriptor (with its signature unless told otherwise;
  // 8-byte sizes with `zip64`, which also gives the local header a ZIP64 field of zeros), the
  // local header's fields left zero.
  struct Descriptor {
    bool signature = true;
    bool zip64 = false;
  };
  ZipItem& add_with_descriptor(std::string name, std::string_view content, Method method, Descriptor how);
  ZipItem& add(ZipItem item) { return items_.emplace_back(std::move(item)); }

  ZipItem& operator[](std::size_t i) { return items_[i]; }
  std::size_t size() const { return items_.size(); }

  // The local header of an item, its data and its descriptor.
  static std::string local_bytes(const ZipItem& item);
  // Where item `i`'s local header lands in bytes().
  std::uint64_t local_offset(std::size_t i) const;
  // The written entries in order, then the directory, then the end record.
  std::string bytes() const;
  // Where the directory starts in bytes().
  std::uint64_t directory_offset() const { return local_offset(items_.size()); }

  std::string comment;

 private:
  std::vector<ZipItem> items_;
};

}  // namespace vexa::repo::test
