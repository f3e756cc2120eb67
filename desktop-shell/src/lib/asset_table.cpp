#include "lib/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/fatal.hpp"
#include "common/text.hpp"
#include "platform/memory.hpp"

namespace vexa::assets {
namespace {

// Above this, fresh pages for the response cost more than decoding into them (26 MB: ~80 ms of
// page faults against ~65 ms of decoding); huge pages cut that to a fraction.
constexpr std::size_t kHugePageThreshold = 4u << 20;

struct TypeByExtension {
  std::string_view ext;
  std::string_view type;
};

// The standard types of what a web application's build holds. The web view refuses module
// scripts served under any other type than a JavaScript one, and plays media and loads fonts by
// their types.
constexpr TypeByExtension kTypes[] = {
    // Pages, scripts, styles, data.
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"cjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"vtt", "text/vtt; charset=utf-8"},
    // Images.
    {"png", "image/png"},
    {"apng", "image/apng"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"avif", "image/avif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    // Fonts.
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    // Sounds.
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"weba", "audio/webm"},
    // Video.
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mov", "video/quicktime"},
};

}  // namespace

std::string_view content_type(std::string_view key) {
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot + 1);
    for (const auto& t : kTypes)
      if (ascii_iequals(ext, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string request_name(std::string_view url_path) {
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string name = percent_decode(url_path);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";
  return name;
}

const Entry* EmbeddedAssets::find(std::string_view key) const noexcept {
  const auto n = data_.entries.size();
  if (n == 0) return nullptr;
  const auto h = key_hash(key, data_.seed);
  const auto d = data_.displacements[bucket_of(h, data_.displacements.size())];
  const Entry& e = data_.entries[slot_of(h, d, n)];
  if (e.key_size != key.size() || std::memcmp(data_.blob.data() + e.key_offset, key.data(), key.size()) != 0)
    return nullptr;
  return &e;
}

std::string_view EmbeddedAssets::key_of(const Entry& e) const noexcept {
  return {reinterpret_cast<const char*>(data_.blob.data() + e.key_offset), e.key_size};
}

std::string EmbeddedAssets::decompress(const Entry& e) const {
  std::string out;
  const std::size_t size = e.size;
  // Exactly the stored size, written once by the decoder: no zero fill, no growth, no copy.
  // (libstdc++ 12 hands the callback the capacity, not the requested size: use our own.)
  out.resize_and_overwrite(size, [&](char* buf, std::size_t) {
    if (size >= kHugePageThreshold) platform::advise_huge_pages(buf, size);
    std::size_t decoded = size;
    auto rc = BrotliDecoderDecompress(e.compressed_size, data_.blob.data() + e.data_offset, &decoded,
                                      reinterpret_cast<std::uint8_t*>(buf));
    // The generator proved every stream round-trips; a failure here means a damaged executable.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != size)
      fatal("embedded asset " + std::string(key_of(e)) + " does not decompress");
    return size;
  });
  return out;
}

namespace {

// The decoder's window (4 MiB for the table's streams) on fresh 4 KiB pages costs ~10 ms of page
// faults per response; on huge pages, a fraction of that.
constexpr std::size_t kHugePage = 2u << 20;

void* decoder_alloc(void*, std::size_t size) {
  if (size < kHugePage) return std::malloc(size);
  const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p) platform::advise_huge_pages(p, rounded);
  return p;
}

void decoder_free(void*, void* p) { std::free(p); }

// Compressed input is handed to the decoder this much at a time: it passes on what it has
// decoded whenever its input runs out, instead of only once its whole window is full.
constexpr std::size_t kInputSlice = 16u << 10;

// A large entry's stored bytes, once decoded into a copy of its own (a media element's), leave
// the resident set a step at a time: the copy beside the stored bytes would count twice.
constexpr std::size_t kReleaseFrom = 4u << 20;
constexpr std::size_t kReleaseStep = 1u << 20;

}  // namespace

StreamReader::StreamReader(std::span<const unsigned char> compressed, std::uint64_t size, bool release_read)
    : state_(BrotliDecoderCreateInstance(decoder_alloc, decoder_free, nullptr)),
      released_(release_read && compressed.size() >= kReleaseFrom ? compressed.data() : nullptr),
      next_in_(compressed.data()),
      avail_in_(compressed.size()),
      left_(size) {
  VEXA_EXPECT(state_ != nullptr, "out of memory for a Brotli decoder");
}

Result<std::size_t> StreamReader::read(std::span<char> out) {
  if (finished_ || out.empty()) return 0;
  std::size_t avail_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  for (;;) {
    std::size_t slice = std::min(avail_in_, kInputSlice);
    const std::size_t given = slice;
    auto rc = BrotliDecoderDecompressStream(state_.get(), &slice, &next_in_, &avail_out, &next_out, nullptr);
    avail_in_ -= given - slice;
    if (released_ && (next_in_ - released_ >= static_cast<std::ptrdiff_t>(kReleaseStep) || avail_in_ == 0)) {
      platform::release_file_pages(released_, static_cast<std::size_t>(next_in_ - released_));
      released_ = next_in_;
    }
    const std::size_t produced = out.size() - avail_out;
    if (produced > left_) return fail("embedded asset is longer than its recorded size");
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (produced != left_) return fail("embedded asset is shorter than its recorded size");
        if (avail_in_ != 0) return fail("embedded asset has bytes after its end");
        left_ = 0;
        finished_ = true;
        return produced;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // A full buffer; nothing written into a non-empty one would make the caller take the end.
        if (produced == 0) return fail("embedded asset does not decode");
        left_ -= produced;
        return produced;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The slice is used up; every turn takes more input, so this ends.
        if (avail_in_ == 0) return fail("embedded asset is cut short");
        if (produced > 0) {
          left_ -= produced;
          return produced;
        }
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
        break;
    }
    return fail(std::string("embedded asset is damaged: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_.get())));
  }
}

std::unique_ptr<StreamReader> EmbeddedAssets::reader(const Entry& e, bool release_read) const {
  return std::make_unique<StreamReader>(data_.blob.subspan(e.data_offset, e.compressed_size), e.size, release_read);
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  return decompress(*e);
}

void EmbeddedAssets::for_each(const std::function<void(std::string_view key)>& fn) const {
  for (const auto& e : data_.entries) fn(key_of(e));
}

std::vector<std::string_view> EmbeddedAssets::csp_hashes(std::string_view page) const {
  std::vector<std::string_view> out;
  for (const auto& p : data_.page_hashes)
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  out.insert(out.end(), data_.script_hashes.begin(), data_.script_hashes.end());
  return out;
}

const Entry* EmbeddedAssets::resolve(std::string_view url_path) const {
  const std::string name = request_name(url_path);
  std::string key;
  key.reserve(name.size() + 12);
  key.append("/").append(name);
  if (const Entry* e = find(key)) return e;
  const auto base = key.size();
  key.append(".html");
  if (const Entry* e = find(key)) return e;
  key.resize(base);
  key.append("/index.html");
  if (const Entry* e = find(key)) return e;
  return find("/index.html");
}

fw::AssetResponse EmbeddedAssets::serve(std::string_view url_path) const {
  const Entry* e = resolve(url_path);
  VEXA_EXPECT(e != nullptr, "the embedded front end has no /index.html");
  return {decompress(*e), content_type(key_of(*e))};
}

fw::AssetStream EmbeddedAssets::open(std::string_view url_path) const {
  const Entry* e = resolve(url_path);
  VEXA_EXPECT(e != nullptr, "the embedded front end has no /index.html");
  return {reader(*e), e->size, content_type(key_of(*e)), key_of(*e)};
}

std::optional<fw::AssetStream> EmbeddedAssets::open_entry(std::string_view url_path) const {
  // "/" would name the page; a media request names a file or nothing.
  if (url_path.empty() || url_path == "/") return std::nullopt;
  const Entry* e = find("/" + request_name(url_path));
  if (!e) return std::nullopt;
  // Read into one decoded copy that serves every read: the stored bytes are not needed again.
  const bool release = platform::in_loaded_image(data_.blob.data());
  return fw::AssetStream{reader(*e, release), e->size, content_type(key_of(*e)), key_of(*e)};
}

}  // namespace vexa::assets
