#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>
#include <utility>

#include "assetgen.hpp"

namespace vexa::assetgen {
namespace fs = std::filesystem;
namespace {

// "'sha256-" + Base64(digest) + "'"
std::string hash_text(const unsigned char* digest, unsigned int len) {
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Files are read, compressed, written and checked in pieces of this size, so a worker's memory
// does not grow with the file it works on.
constexpr std::size_t kPiece = 1u << 20;

struct Item {
  std::string key;
  fs::path path;
  std::uint64_t size = 0;
  // Where the compressed stream went: the spill of the worker that made it.
  unsigned spill = 0;
  std::uint64_t spill_offset = 0;
  std::uint64_t compressed_size = 0;
  std::string hash;  // scripts only
};

std::string errno_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads exactly out.size() bytes, or fewer only at the end of the file.
Result<std::size_t> read_some(int fd, std::span<std::uint8_t> out, const fs::path& path) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text("cannot read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<void> write_all(int fd, const std::uint8_t* p, std::size_t n, const fs::path& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(errno_text("cannot write", path));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// One worker's compressed streams, back to back: in memory, or in an unnamed temporary file
// next to the output so the final copy stays on one file system.
class Spill {
 public:
  static Result<Spill> in_memory() { return Spill(); }
  static Result<Spill> in_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // File systems without O_TMPFILE: a named file, unlinked at once.
      std::string tmpl = (folder / ".assetgen-spill-XXXXXX").string();
      fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd < 0) return fail(errno_text("cannot create a temporary file in", folder));
      ::unlink(tmpl.c_str());
    }
    Spill s;
    s.fd_ = Fd(fd);
    s.path_ = folder / "(temporary)";
    return s;
  }

  Result<void> append(const std::uint8_t* p, std::size_t n) {
    if (fd_.get() < 0) {
      bytes_.insert(bytes_.end(), p, p + n);
    } else if (auto w = write_all(fd_.get(), p, n, path_); !w) {
      return w;
    }
    size_ += n;
    return {};
  }
  Result<void> read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    if (fd_.get() < 0) {
      std::memcpy(out, bytes_.data() + offset, n);
      return {};
    }
    while (n > 0) {
      ssize_t r = ::pread(fd_.get(), out, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail(errno_text("cannot read back", path_));
      out += r, offset += static_cast<std::uint64_t>(r), n -= static_cast<std::size_t>(r);
    }
    return {};
  }
  // Appends [offset, offset + n) to `out`: in the kernel where it can.
  Result<void> copy_to(int out, std::uint64_t offset, std::uint64_t n, std::vector<std::uint8_t>& buf,
                       const fs::path& out_path) const {
    if (fd_.get() < 0) return write_all(out, bytes_.data() + offset, n, out_path);
    auto off = static_cast<loff_t>(offset);
    while (n > 0) {
      ssize_t c = ::copy_file_range(fd_.get(), &off, out, nullptr, n, 0);
      if (c < 0 && errno == EINTR) continue;
      if (c <= 0) break;  // not supported here: copy through a buffer
      n -= static_cast<std::uint64_t>(c);
    }
    while (n > 0) {
      const std::size_t step = std::min<std::uint64_t>(n, buf.size());
      if (auto r = read(static_cast<std::uint64_t>(off), buf.data(), step); !r) return r;
      if (auto w = write_all(out, buf.data(), step, out_path); !w) return w;
      off += static_cast<loff_t>(step);
      n -= step;
    }
    return {};
  }
  std::uint64_t size() const { return size_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  Spill() = default;
  Fd fd_;
  fs::path path_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t size_ = 0;
};

// The encoder's hash tables run to tens of MB per call; fresh from the system every call, their
// page faults cost more than the compression. Each worker keeps its large blocks for the next
// file, within a budget of about one encoder's tables: blocks that grew with a large file go
// back to the system first, so a worker's memory stays near what one encoder needs.
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (auto& b : free_) unmap(b);
  }

  static void* alloc(void* self, std::size_t size) { return static_cast<BlockCache*>(self)->take(size); }
  static void release(void* self, void* ptr) { static_cast<BlockCache*>(self)->give(ptr); }

 private:
  struct Block {
    void* ptr;
    std::size_t size;
  };
  static constexpr std::size_t kLarge = 1 << 20;
  static constexpr std::size_t kBudget = 48u << 20;  // kept and in use together

  void* take(std::size_t size) {
    if (size >= kLarge) {
      // Best fit among kept blocks no more than twice the size asked for.
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->size >= size && it->size <= 2 * size && (best == free_.end() || it->size < best->size)) best = it;
      if (best != free_.end()) {
        Block b = *best;
        kept_ -= b.size;
        in_use_ += b.size;
        free_.erase(best);
        live_.push_back(b);
        return b.ptr;
      }
      // Kept blocks that did not fit make room for the new one, oldest first.
      while (!free_.empty() && kept_ + in_use_ + size > kBudget) drop_oldest();
    }
    if (size < kLarge) return std::malloc(size);
    // Mapped directly, so a block given back leaves the process at once instead of staying in
    // the allocator's arena.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    live_.push_back({p, size});
    in_use_ += size;
    return p;
  }

  void give(void* ptr) {
    if (!ptr) return;
    auto it = std::ranges::find(live_, ptr, &Block::ptr);
    if (it == live_.end()) return std::free(ptr);
    Block b = *it;
    live_.erase(it);
    in_use_ -= b.size;
    if (b.size > kBudget) return unmap(b);
    free_.push_back(b);
    kept_ += b.size;
    while (!free_.empty() && kept_ + in_use_ > kBudget) drop_oldest();
  }

  static void unmap(const Block& b) { ::munmap(b.ptr, b.size); }

  void drop_oldest() {
    unmap(free_.front());
    kept_ -= free_.front().size;
    free_.erase(free_.begin());
  }

  std::vector<Block> live_, free_;
  std::size_t kept_ = 0, in_use_ = 0;
};

struct EncoderDeleter {
  void operator()(BrotliEncoderState* s) const { BrotliEncoderDestroyInstance(s); }
};
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Per-worker pieces, reused from file to file: fresh pages cost more than the copy into them.
struct Scratch {
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kPiece);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(kPiece);
  std::vector<std::uint8_t> check = std::vector<std::uint8_t>(kPiece);
  BlockCache cache;
};

Result<Fd> open_input(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text("cannot open", path));
  return Fd(fd);
}

// One Brotli stream for the whole file, fed and drained a piece at a time into the spill.
Result<void> encode(Item& item, const Options& options, Scratch& scratch, Spill& spill) {
  auto in = open_input(item.path);
  if (!in) return fail(in.error());
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> enc(
      BrotliEncoderCreateInstance(&BlockCache::alloc, &BlockCache::release, &scratch.cache));
  if (!enc) return fail("out of memory for the encoder on " + item.path.string());
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(options.quality));
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(options.window));
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(item.size, 1u << 30)));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest;
  if (item.key.ends_with(".js")) {
    digest.reset(EVP_MD_CTX_new());
    if (!digest || !EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr)) return fail("SHA-256 unavailable");
  }

  item.spill_offset = spill.size();
  std::uint64_t read_total = 0;
  bool last = false;
  while (!last) {
    auto got = read_some(in->get(), scratch.input, item.path);
    if (!got) return fail(got.error());
    read_total += *got;
    last = *got < scratch.input.size();
    if (read_total > item.size || (last && read_total != item.size))
      return fail("cannot read " + item.path.string() + " (changed while reading?)");
    if (digest) EVP_DigestUpdate(digest.get(), scratch.input.data(), *got);
    const auto op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    std::size_t avail_in = *got;
    const std::uint8_t* next_in = scratch.input.data();
    do {
      std::size_t avail_out = scratch.output.size();
      std::uint8_t* next_out = scratch.output.data();
      if (!BrotliEncoderCompressStream(enc.get(), op, &avail_in, &next_in, &avail_out, &next_out, nullptr))
        return fail("brotli failed on " + item.path.string());
      if (auto w = spill.append(scratch.output.data(), scratch.output.size() - avail_out); !w) return w;
    } while (avail_in > 0 || BrotliEncoderHasMoreOutput(enc.get()) || (last && !BrotliEncoderIsFinished(enc.get())));
  }
  item.compressed_size = spill.size() - item.spill_offset;
  if (digest) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(digest.get(), md, &len);
    item.hash = hash_text(md, len);
  }
  return {};
}

// Decodes the stored stream again and compares it with the file, a piece at a time, so a served
// entry can never fail to decompress.
Result<void> prove_round_trip(const Item& item, Scratch& scratch, const Spill& spill) {
  const std::string differs = "brotli round trip differs for " + item.path.string();
  auto in = open_input(item.path);
  if (!in) return fail(in.error());
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!dec) return fail("out of memory for the decoder on " + item.path.string());
  std::uint64_t fed = 0, decoded = 0;
  auto rc = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  // The compressed piece sits in `output`, the decoded one in `check`, the file's in `input`.
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = nullptr;
  while (rc != BROTLI_DECODER_RESULT_SUCCESS) {
    if (rc == BROTLI_DECODER_RESULT_ERROR) return fail(differs);
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (fed == item.compressed_size) return fail(differs);
      const std::size_t step = std::min<std::uint64_t>(item.compressed_size - fed, scratch.output.size());
      if (auto r = spill.read(item.spill_offset + fed, scratch.output.data(), step); !r) return r;
      fed += step;
      avail_in = step;
      next_in = scratch.output.data();
    }
    std::size_t avail_out = scratch.check.size();
    std::uint8_t* next_out = scratch.check.data();
    rc = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t produced = scratch.check.size() - avail_out;
    if (produced == 0) continue;
    decoded += produced;
    if (decoded > item.size) return fail(differs);
    auto got = read_some(in->get(), {scratch.input.data(), produced}, item.path);
    if (!got) return fail(got.error());
    if (*got != produced || std::memcmp(scratch.input.data(), scratch.check.data(), produced) != 0) return fail(differs);
  }
  if (decoded != item.size || avail_in != 0 || fed != item.compressed_size) return fail(differs);
  return {};
}

Result<void> compress_item(Item& item, const Options& options, Scratch& scratch, Spill& spill) {
  if (auto r = encode(item, options, scratch, spill); !r) return r;
  return prove_round_trip(item, scratch, spill);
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

// Compresses every file on `threads` workers, each into a spill of its own, then lays the table
// out: keys first, then the streams in key order, so the output does not depend on timing.
Result<Table> build(const fs::path& folder, const Options& options, const std::function<Result<Spill>()>& new_spill,
                    std::vector<Spill>& spills, std::vector<Item>& items) {
  Table table;
  auto scanned = scan(folder, table.inputs);
  if (!scanned) return fail(scanned.error());
  items = std::move(*scanned);

  // Largest files first so the biggest one never starts last.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](auto a, auto b) { return items[a].size > items[b].size; });
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, items.size())));
  for (unsigned t = 0; t < threads; ++t) {
    auto spill = new_spill();
    if (!spill) return fail(spill.error());
    spills.push_back(std::move(*spill));
  }
  std::atomic<std::size_t> next{0};
  std::mutex error_lock;
  std::string first_error;
  auto work = [&](unsigned worker) {
    Scratch scratch;
    for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
      Item& item = items[order[i]];
      item.spill = worker;
      auto done = compress_item(item, options, scratch, spills[worker]);
      if (!done) {
        std::lock_guard lock(error_lock);
        if (first_error.empty()) first_error = done.error();
        next = order.size();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
  }
  if (!first_error.empty()) return fail(first_error);

  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(item.key);
  auto index = build_index(keys);
  if (!index) return fail(index.error());
  table.seed = index->seed;
  table.displacements = std::move(index->displacements);

  std::uint64_t key_bytes = 0;
  for (const auto& item : items) key_bytes += item.key.size();
  if (key_bytes > UINT32_MAX) return fail("keys too long");
  table.entries.resize(items.size());
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& e = table.entries[index->slot_of_key[i]];
    e.key_offset = static_cast<std::uint32_t>(at);
    e.key_size = static_cast<std::uint32_t>(items[i].key.size());
    at += items[i].key.size();
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& e = table.entries[index->slot_of_key[i]];
    e.data_offset = at;
    e.compressed_size = items[i].compressed_size;
    e.size = items[i].size;
    at += items[i].compressed_size;
    table.total_size += items[i].size;
    if (!items[i].hash.empty()) table.script_hashes.push_back(std::move(items[i].hash));
  }
  table.blob_size = at;
  std::ranges::sort(table.script_hashes);
  return table;
}

}  // namespace

Result<Table> build_table(const fs::path& folder, const Options& options) {
  std::vector<Spill> spills;
  std::vector<Item> items;
  auto table = build(folder, options, &Spill::in_memory, spills, items);
  if (!table) return table;
  table->blob.reserve(table->blob_size);
  for (const auto& item : items) table->blob.insert(table->blob.end(), item.key.begin(), item.key.end());
  for (const auto& item : items) {
    const auto& bytes = spills[item.spill].bytes();
    auto from = bytes.begin() + static_cast<std::ptrdiff_t>(item.spill_offset);
    table->blob.insert(table->blob.end(), from, from + static_cast<std::ptrdiff_t>(item.compressed_size));
  }
  return table;
}

Result<Table> build_table_to_file(const fs::path& folder, const Options& options, const fs::path& blob_path) {
  std::error_code ec;
  const fs::path dir = blob_path.parent_path().empty() ? fs::path(".") : blob_path.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  std::vector<Spill> spills;
  std::vector<Item> items;
  auto table = build(folder, options, [&] { return Spill::in_folder(dir); }, spills, items);
  if (!table) return table;

  // Replaced whole: written under a temporary name, then renamed over the old blob.
  fs::path tmp = blob_path;
  tmp += ".tmp";
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return fail(errno_text("cannot create", tmp));
  std::string keys;
  for (const auto& item : items) keys += item.key;
  auto written = write_all(out.get(), reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size(), tmp);
  std::vector<std::uint8_t> buf(kPiece);
  for (std::size_t i = 0; written && i < items.size(); ++i)
    written = spills[items[i].spill].copy_to(out.get(), items[i].spill_offset, items[i].compressed_size, buf, tmp);
  if (written && ::close(out.release()) != 0) written = fail(errno_text("cannot write", tmp));
  if (!written) {
    fs::remove(tmp, ec);
    return fail(written.error());
  }
  fs::rename(tmp, blob_path, ec);
  if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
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
