#pragma once
// Builds the embedded asset table from a front-end folder: every regular file Brotli-compressed
// (in parallel, a piece at a time), the script-hash list and a perfect-hash index over the keys.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "lib/asset_table.hpp"

namespace vexa::assetgen {

struct Options {
  int quality = 9;  // q9/w22 is ~20x faster than q11 for ~10% more bytes
  int window = 22;
  unsigned threads = 0;  // 0: one per core
};

struct Table {
  std::vector<unsigned char> blob;  // keys, then the compressed streams in key order (in-memory builds)
  std::uint64_t blob_size = 0;
  std::vector<assets::Entry> entries;  // slot order
  std::vector<std::uint32_t> displacements;
  std::uint64_t seed = 0;
  std::vector<std::string> script_hashes;  // sorted, duplicates kept
  std::vector<std::filesystem::path> inputs;  // every folder and file read, for the depfile
  std::uint64_t total_size = 0;  // decompressed bytes
};

// The blob in memory: for tests and benchmarks.
Result<Table> build_table(const std::filesystem::path& folder, const Options& options);
// The blob written to `blob_path` (replaced whole) and not kept: each worker's compressed streams
// pass through a temporary file, so memory stays at a few pieces and the encoders' tables per
// worker, whatever the size of the front end.
Result<Table> build_table_to_file(const std::filesystem::path& folder, const Options& options,
                                  const std::filesystem::path& blob_path);

struct Index {
  std::vector<std::uint32_t> slot_of_key;  // key i -> slot
  std::vector<std::uint32_t> displacements;
  std::uint64_t seed = 0;
};
// Hash-and-displace over distinct keys.
Result<Index> build_index(const std::vector<std::string>& keys);

// Writes <name>.hpp and <name>.cpp into out_dir (each replaced whole), and the depfile when one
// is named; <name>.blob is there already.
Result<void> write_sources(const Table& table, const std::filesystem::path& out_dir, const std::string& name,
                           const std::filesystem::path& depfile);
// The same, with the in-memory blob written first.
Result<void> write_outputs(const Table& table, const std::filesystem::path& out_dir, const std::string& name,
                           const std::filesystem::path& depfile);

// A view of an in-memory table, for tests and benchmarks.
assets::TableData view(const Table& table, std::vector<std::string_view>& hash_views);

}  // namespace vexa::assetgen
