#include "zip_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace vexa::repo::test {

std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string raw_deflate(std::string_view bytes) {
  z_stream z{};
  if (::deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(::deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  ::deflateEnd(&z);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

namespace {

// The 32-bit size fields and the ZIP64 field that holds them instead, in the field's order.
struct Sizes {
  std::string fields;  // compressed, then uncompressed size
  std::string zip64;   // the field's data
};
Sizes sizes_of(const ZipHeader& h) {
  if (!h.zip64) return {le(h.compressed, 4) + le(h.size, 4), ""};
  return {le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4), le(h.size, 8) + le(h.compressed, 8)};
}

std::string zip64_field(std::string_view data) {
  return data.empty() ? std::string() : le(1, 2) + le(data.size(), 2) + std::string(data);
}

std::string central_record(const ZipHeader& h, std::uint64_t offset) {
  Sizes s = sizes_of(h);
  std::string zip64 = s.zip64;
  if (h.zip64) zip64 += le(offset, 8);
  const std::string extra = zip64_field(zip64) + h.extra;
  return "PK\x01\x02" + le(0x031E, 2) + le(20, 2) + le(h.flags, 2) + le(h.method, 2) + le(0, 2) + le(0x21, 2) +
         le(h.crc, 4) + s.fields + le(h.name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) +
         le(0100644u << 16, 4) + le(h.zip64 ? 0xFFFFFFFF : offset, 4) + h.name + extra;
}

}  // namespace

ZipItem& ZipWriter::add(std::string name, std::string_view content, Method method) {
  ZipItem item;
  item.data = method == Method::deflate ? raw_deflate(content) : std::string(content);
  item.local = {.name = std::move(name),
                .method = static_cast<std::uint16_t>(method),
                .crc = crc32_of(content),
                .compressed = item.data.size(),
                .size = content.size()};
  item.central = item.local;
  return items_.emplace_back(std::move(item));
}

ZipItem& ZipWriter::add_folder(std::string name) { return add(std::move(name), "", Method::store); }

ZipItem& ZipWriter::add_with_descriptor(std::string name, std::string_view content, Method method, Descriptor how) {
  ZipItem& item = add(std::move(name), content, method);
  item.local.flags = item.central.flags = 1u << 3;
  const ZipHeader& c = item.central;
  const int width = how.zip64 ? 8 : 4;
  item.descriptor = (how.signature ? std::string("PK\x07\x08") : "") + le(c.crc, 4) + le(c.compressed, width) +
                    le(c.size, width);
  item.local.crc = 0;
  item.local.compressed = item.local.size = 0;
  item.local.zip64 = how.zip64;
  return item;
}

std::string ZipWriter::local_bytes(const ZipItem& item) {
  const ZipHeader& h = item.local;
  Sizes s = sizes_of(h);
  const std::string extra = zip64_field(s.zip64) + h.extra;
  return item.signature + le(20, 2) + le(h.flags, 2) + le(h.method, 2) + le(0, 2) + le(0x21, 2) + le(h.crc, 4) +
         s.fields + le(h.name.size(), 2) + le(extra.size(), 2) + h.name + extra + item.data + item.descriptor;
}

std::uint64_t ZipWriter::local_offset(std::size_t i) const {
  std::uint64_t at = 0;
  for (std::size_t k = 0; k < i && k < items_.size(); ++k) {
    if (items_[k].written) at += local_bytes(items_[k]).size();
  }
  return at;
}

std::string ZipWriter::bytes() const {
  std::string entries, directory;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const ZipItem& item = items_[i];
    directory += central_record(item.central, item.offset.value_or(entries.size()));
    if (item.written) entries += local_bytes(item);
  }
  return entries + directory + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(items_.size(), 2) + le(items_.size(), 2) +
         le(directory.size(), 4) + le(entries.size(), 4) + le(comment.size(), 2) + comment;
}

}  // namespace vexa::repo::test
