#pragma once
// Where each entry of an archive lies, read from its records as stored. Readers take the same
// facts from different records: unzip reads an entry's method, sizes and CRC from its local
// header, libzip and Python's zipfile from its directory record, and libzip reads on past a local
// header without its signature. So an entry counts only when both records agree, and the bytes it
// takes (local header, data and data descriptor) share none with another entry's or with the
// directory: entries that share their data write more than the archive holds.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace vexa::repo::zipfmt {

// One entry as its directory record describes it, with the ZIP64 values filled in.
struct CentralRecord {
  std::string_view name;  // as stored
  std::uint64_t flags = 0, method = 0, crc = 0, compressed = 0, size = 0, offset = 0;
};

// From the record's fixed part (46 bytes) and its extra data; none when a ZIP64 value that a
// 32-bit field defers to is missing.
std::optional<CentralRecord> central_record(const unsigned char* fixed, std::string_view name, std::string_view extra);

struct Extent {
  std::uint64_t begin = 0, end = 0;
};

// The bytes the entry takes, when its local header is one and agrees with `record`: the same
// name, method, encryption and UTF-8 flag, the same CRC and sizes unless they follow the data
// (then each is zero or the same), and no Unicode Path field that readers take two ways. None
// otherwise, or when it cannot be read.
std::optional<Extent> local_extent(platform::File& in, const CentralRecord& record);

// Whether no two extents share a byte and all end before `directory_offset`. Sorts them.
bool apart(std::vector<Extent>& extents, std::uint64_t directory_offset);

}  // namespace vexa::repo::zipfmt
