#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "assetgen.hpp"

namespace vexa::assetgen {
namespace fs = std::filesystem;
namespace {

struct Item {
  std::string key;
  fs::path path;
  std::uint64_t size = 0;
  std::vector<unsigned char> compressed;
  std::string hash;  // scripts only
};

// The encoder's hash tables run to tens of MB per call; fresh from the system every call, their
// page faults cost more than the compression. Each worker keeps its large blocks for the next file.
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (auto& b : free_) std::free(b.ptr);
  }

  static void* alloc(void* self, std::size_t size) { return static_cast<BlockCache*>(self)->take(size); }
  static void release(void* self, void* ptr) { static_cast<BlockCache*>(self)->give(ptr); }

 private:
  struct Block {
    void* ptr;
    std::size_t size;
  };
  static constexpr std::size_t kLarge = 1 << 20;
  static constexpr std::size_t kKeep = 16;

  void* take(std::size_t size) {
    if (size >= kLarge) {
      // Best fit among kept blocks no more than twice the size asked for.
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->size >= size && it->size <= 2 * size && (best == free_.end() || it->size < best->size)) best = it;
      if (best != free_.end()) {
        Block b = *best;
        free_.erase(best);
        live_.push_back(b);
        return b.ptr;
      }
    }
    void* p = std::malloc(size);
    if (p && size >= kLarge) live_.push_back({p, size});
    return p;
  }

  void give(void* ptr) {
    if (!ptr) return;
    auto it = std::ranges::find(live_, ptr, &Block::ptr);
    if (it == live_.end()) return std::free(ptr);
    Block b = *it;
    live_.erase(it);
    if (free_.size() == kKeep) {
      std::free(free_.front().ptr);
      free_.erase(free_.begin());
    }
    free_.push_back(b);
  }

  std::vector<Block> live_, free_;
};

struct EncoderDeleter {
  void operator()(BrotliEncoderState* s) const { BrotliEncoderDestroyInstance(s); }
};

// Per-thread buffers, reused from file to file: fresh pages cost more than the copy into them.
struct Scratch {
  std::vector<char> input;
  std::vector<std::uint8_t> output, check;
  BlockCache cache;
};

// One Brotli stream for the whole input, like BrotliEncoderCompress but on the worker's cache.
bool encode(const Options& options, Scratch& scratch, const std::uint8_t* in, std::size_t size, std::size_t& out_size) {
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> enc(
      BrotliEncoderCreateInstance(&BlockCache::alloc, &BlockCache::release, &scratch.cache));
  if (!enc) return false;
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(options.quality));
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(options.window));
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30)));
  std::size_t avail_in = size, avail_out = scratch.output.size();
  const std::uint8_t* next_in = in;
  std::uint8_t* next_out = scratch.output.data();
  if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out, nullptr))
    return false;
  if (!BrotliEncoderIsFinished(enc.get())) return false;
  out_size = scratch.output.size() - avail_out;
  return true;
}

Result<void> read_file(const fs::path& path, std::uint64_t expected, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  if (bytes.size() < expected) bytes.resize(expected);
  in.read(bytes.data(), static_cast<std::streamsize>(expected));
  if (static_cast<std::uint64_t>(in.gcount()) != expected || in.peek() != std::char_traits<char>::eof())
    return fail("cannot read " + path.string() + " (changed while reading?)");
  return {};
}

Result<void> compress_item(Item& item, const Options& options, Scratch& scratch) {
  if (auto r = read_file(item.path, item.size, scratch.input); !r) return r;
  const auto* in = reinterpret_cast<const std::uint8_t*>(scratch.input.data());
  const std::size_t size = item.size;
  std::size_t bound = BrotliEncoderMaxCompressedSize(size);
  if (bound == 0) bound = size + 1024;
  if (scratch.output.size() < bound) scratch.output.resize(bound);
  std::size_t out_size = 0;
  if (!encode(options, scratch, in, size, out_size))
    return fail("brotli failed on " + item.path.string());
  item.compressed.assign(scratch.output.begin(), scratch.output.begin() + static_cast<std::ptrdiff_t>(out_size));

  // Prove the round trip here, so a served entry can never fail to decompress.
  if (scratch.check.size() < size) scratch.check.resize(size);
  std::size_t check_size = size;
  auto rc = BrotliDecoderDecompress(out_size, item.compressed.data(), &check_size, scratch.check.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || check_size != size ||
      (size && std::memcmp(scratch.check.data(), in, size) != 0))
    return fail("brotli round trip differs for " + item.path.string());

  if (item.key.ends_with(".js")) item.hash = script_hash({scratch.input.data(), size});
  return {};
}

Result<std::vector<Item>> scan(const fs::path& folder, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("front-end folder " + folder.string() + " is not a folder");
  std::vector<Item> items;
  inputs.push_back(folder);
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (entry.is_directory(ec)) {
      inputs.push_back(entry.path());
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;
    Item item;
    item.path = entry.path();
    item.key = "/" + entry.path().lexically_relative(folder).generic_string();
    item.size = entry.file_size(ec);
    if (ec) break;
    inputs.push_back(entry.path());
    items.push_back(std::move(item));
  }
  if (ec) return fail("cannot walk " + folder.string() + ": " + ec.message());
  std::ranges::sort(items, {}, &Item::key);
  if (!std::ranges::binary_search(items, std::string("/index.html"), {}, &Item::key))
    return fail("front-end folder " + folder.string() + " has no index.html, which every request falls back to");
  return items;
}

}  // namespace

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

Result<Table> build_table(const fs::path& folder, const Options& options) {
  Table table;
  auto scanned = scan(folder, table.inputs);
  if (!scanned) return fail(scanned.error());
  auto& items = *scanned;

  // Largest files first so the biggest one never starts last.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](auto a, auto b) { return items[a].size > items[b].size; });
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, items.size())));
  std::atomic<std::size_t> next{0};
  std::mutex error_lock;
  std::string first_error;
  auto work = [&] {
    Scratch scratch;
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
      auto done = compress_item(items[order[i]], options, scratch);
      if (!done) {
        std::lock_guard lock(error_lock);
        if (first_error.empty()) first_error = done.error();
        next = order.size();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  if (!first_error.empty()) return fail(first_error);

  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(item.key);
  auto index = build_index(keys);
  if (!index) return fail(index.error());
  table.seed = index->seed;
  table.displacements = std::move(index->displacements);

  std::size_t key_bytes = 0, data_bytes = 0;
  for (const auto& item : items) key_bytes += item.key.size(), data_bytes += item.compressed.size();
  if (key_bytes > UINT32_MAX) return fail("keys too long");
  table.blob.reserve(key_bytes + data_bytes);
  table.entries.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& e = table.entries[index->slot_of_key[i]];
    e.key_offset = static_cast<std::uint32_t>(table.blob.size());
    e.key_size = static_cast<std::uint32_t>(items[i].key.size());
    table.blob.insert(table.blob.end(), items[i].key.begin(), items[i].key.end());
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& e = table.entries[index->slot_of_key[i]];
    e.data_offset = table.blob.size();
    e.compressed_size = items[i].compressed.size();
    e.size = items[i].size;
    table.total_size += items[i].size;
    table.blob.insert(table.blob.end(), items[i].compressed.begin(), items[i].compressed.end());
    if (!items[i].hash.empty()) table.script_hashes.push_back(std::move(items[i].hash));
  }
  std::ranges::sort(table.script_hashes);
  return table;
}

assets::TableData view(const Table& table, std::vector<std::string_view>& hash_views) {
  hash_views.assign(table.script_hashes.begin(), table.script_hashes.end());
  return {.blob = table.blob,
          .entries = table.entries,
          .displacements = table.displacements,
          .seed = table.seed,
          .script_hashes = hash_views,
          .page_hashes = {}};
}

}  // namespace vexa::assetgen
