// Asset table: generation of a front end shaped like the real one, key lookup, and serving the
// largest entry against Brotli's own decode of it into a reused buffer.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unordered_map>

#include "assetgen.hpp"
#include "synthetic_front_end.hpp"

namespace {

namespace fs = std::filesystem;

struct World {
  fs::path dir;
  vexa::bench::FrontEnd front_end;
  std::unique_ptr<vexa::assetgen::Table> table;
  std::vector<std::string_view> hashes;
  std::unique_ptr<vexa::assets::EmbeddedAssets> assets;
  std::vector<std::string> keys;

  World() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("vexa-bench-assets-" + std::to_string(rd()));
    front_end = vexa::bench::make_front_end(dir);
    std::fprintf(stderr, "synthetic front end: %zu files, %.1f MB\n", front_end.files, front_end.bytes / 1e6);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void adopt(vexa::assetgen::Table t) {
    table = std::make_unique<vexa::assetgen::Table>(std::move(t));
    assets = std::make_unique<vexa::assets::EmbeddedAssets>(vexa::assetgen::view(*table, hashes));
    keys.clear();
    assets->for_each([&](std::string_view k) { keys.emplace_back(k); });
  }
  const vexa::assets::EmbeddedAssets& ready() {
    if (!assets) adopt(vexa::assetgen::build_table(dir, {}).value());
    return *assets;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_Generate(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto t = vexa::assetgen::build_table(w.dir, {.quality = 9, .window = 22, .threads = 0});
    if (!t) state.SkipWithError(t.error().c_str());
    else w.adopt(std::move(*t));
  }
  state.counters["MB_in"] = w.table->total_size / 1e6;
  state.counters["MB_out"] = w.table->blob.size() / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(w.table->total_size));
}
BENCHMARK(BM_Generate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for a parallel run: the largest file alone, compressed on one thread.
void BM_CompressLargestFileOnly(benchmark::State& state) {
  auto& w = world();
  std::ifstream in(w.dir / w.front_end.largest_key.substr(1), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  for (auto _ : state) {
    std::size_t n = out.size();
    BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          &n, out.data());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_CompressLargestFileOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lookup(benchmark::State& state) {
  auto& assets = world().ready();
  const auto& keys = world().keys;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(assets.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_Lookup);

void BM_LookupUnorderedMap(benchmark::State& state) {
  world().ready();
  const auto& keys = world().keys;
  std::unordered_map<std::string_view, std::size_t> map;
  for (std::size_t k = 0; k < keys.size(); ++k) map.emplace(keys[k], k);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_LookupUnorderedMap);

void BM_ServeLargest(benchmark::State& state) {
  auto& assets = world().ready();
  const auto key = world().front_end.largest_key;
  for (auto _ : state) {
    auto response = assets.serve(key);
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * assets.find(key)->size));
}
BENCHMARK(BM_ServeLargest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeLargestIntoReusedBuffer(benchmark::State& state) {
  auto& assets = world().ready();
  const auto* e = assets.find(world().front_end.largest_key);
  const auto* blob = world().table->blob.data();
  std::vector<std::uint8_t> out(e->size);
  for (auto _ : state) {
    std::size_t n = out.size();
    BrotliDecoderDecompress(e->compressed_size, blob + e->data_offset, &n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e->size));
}
BENCHMARK(BM_DecodeLargestIntoReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServeEditorPage(benchmark::State& state) {
  auto& assets = world().ready();
  for (auto _ : state) benchmark::DoNotOptimize(assets.serve("/editor/abc123").body.data());
}
BENCHMARK(BM_ServeEditorPage);

}  // namespace

BENCHMARK_MAIN();
