#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

Result<std::vector<char>> read_file(const fs::path& path, std::uint64_t expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::vector<char> bytes(expected);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uint64_t>(in.gcount()) != expected || in.peek() != std::char_traits<char>::eof())
    return fail("cannot read " + path.string() + " (changed while reading?)");
  return bytes;
}

Result<void> compress_item(Item& item, const Options& options) {
  auto bytes = read_file(item.path, item.size);
  if (!bytes) return fail(bytes.error());
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes->data());
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes->size());
  if (bound == 0) bound = bytes->size() + 1024;
  item.compressed.resize(bound);
  std::size_t out_size = bound;
  if (!BrotliEncoderCompress(options.quality, options.window, BROTLI_MODE_GENERIC, bytes->size(), in, &out_size,
                             item.compressed.data()))
    return fail("brotli failed on " + item.path.string());
  item.compressed.resize(out_size);
  item.compressed.shrink_to_fit();

  // Prove the round trip here, so a served entry can never fail to decompress.
  std::vector<std::uint8_t> check(bytes->size());
  std::size_t check_size = check.size();
  auto rc = BrotliDecoderDecompress(out_size, item.compressed.data(), &check_size, check.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || check_size != bytes->size() ||
      (check_size && std::memcmp(check.data(), in, check_size) != 0))
    return fail("brotli round trip differs for " + item.path.string());

  if (item.key.ends_with(".js")) item.hash = script_hash({bytes->data(), bytes->size()});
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
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
      auto done = compress_item(items[order[i]], options);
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
