// Asset table: generation of a front end shaped like the real one (in process and as the real
// tool, with its peak memory), key lookup, and serving the largest entry: whole, and streamed
// as the web view reads it, against Brotli's own decode and a bare memory stream.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <unordered_map>

#include "assetgen.hpp"
#include "framework/asset_stream.hpp"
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
BENCHMARK(BM_Generate)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_CompressLargestFileOnly)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_ServeLargest)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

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
BENCHMARK(BM_DecodeLargestIntoReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_ServeEditorPage(benchmark::State& state) {
  auto& assets = world().ready();
  for (auto _ : state) benchmark::DoNotOptimize(assets.serve("/editor/abc123").body.data());
}
BENCHMARK(BM_ServeEditorPage);

// --- Streamed serving ---

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The web view reads scheme responses in 8 KiB pieces.
constexpr std::size_t kWebViewRead = 8192;

// The body moved to the heap, owned by the bytes and freed with their last reference.
GBytes* owning_bytes(std::string&& body) {
  auto* heap = new std::string(std::move(body));
  return g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                    heap);
}

// A memory stream that owns the body.
GInputStream* owning_memory_stream(std::string&& body) {
  GBytes* bytes = owning_bytes(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// The bare scheme handler: a memory stream over a body that is already there.
struct ReadyBody {
  GBytes* bytes;
  ReadyBody() { bytes = owning_bytes(world().ready().get(world().front_end.largest_key).value()); }
};
GBytes* ready_body() {
  static ReadyBody r;
  return r.bytes;
}

GInputStream* streamed_largest() {
  auto opened = world().ready().open(world().front_end.largest_key);
  return vexa::fw::detail::asset_stream_new(std::move(opened.body));
}

// Time until the first read of the web view's size returns, from the moment the request is
// answered (the stream made, or for the whole path the entry decoded first).
template <class Make>
void first_byte(benchmark::State& state, Make make) {
  char buf[kWebViewRead];
  for (auto _ : state) {
    auto t = Clock::now();
    GInputStream* stream = make();
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    state.SetIterationTime(seconds_since(t));
    if (n <= 0) state.SkipWithError("no first byte");
    g_object_unref(stream);
  }
}

void BM_FirstByteStreamed(benchmark::State& state) { first_byte(state, streamed_largest); }
BENCHMARK(BM_FirstByteStreamed)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_FirstByteBareMemoryStream(benchmark::State& state) {
  ready_body();
  first_byte(state, [] { return g_memory_input_stream_new_from_bytes(ready_body()); });
}
BENCHMARK(BM_FirstByteBareMemoryStream)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

// What the shell did before: the whole entry decoded before the first byte.
void BM_FirstByteWholeDecode(benchmark::State& state) {
  first_byte(state, [] {
    auto response = world().ready().serve(world().front_end.largest_key);
    return owning_memory_stream(std::move(response.body));
  });
}
BENCHMARK(BM_FirstByteWholeDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

std::size_t read_to_end(GInputStream* stream) {
  char buf[kWebViewRead];
  std::size_t total = 0;
  for (gssize n; (n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr)) > 0;) total += static_cast<std::size_t>(n);
  return total;
}

// Every byte of the entry in the web view's read size.
void BM_WholeBodyStreamed(benchmark::State& state) {
  for (auto _ : state) {
    GInputStream* stream = streamed_largest();
    if (read_to_end(stream) != world().ready().find(world().front_end.largest_key)->size) state.SkipWithError("short");
    g_object_unref(stream);
  }
}
BENCHMARK(BM_WholeBodyStreamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_WholeBodyBareMemoryStream(benchmark::State& state) {
  ready_body();
  for (auto _ : state) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(ready_body());
    benchmark::DoNotOptimize(read_to_end(stream));
    g_object_unref(stream);
  }
}
BENCHMARK(BM_WholeBodyBareMemoryStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// A small entry (a typical chunk of script): streamed against decoded whole into one buffer.
std::string small_key() {
  const auto& assets = world().ready();
  std::string best;
  std::uint64_t best_size = 0;
  for (const auto& k : world().keys) {
    auto size = assets.find(k)->size;
    if (k.ends_with(".js") && size > 40'000 && size < 80'000 && (best.empty() || size < best_size)) best = k, best_size = size;
  }
  return best;
}

void BM_SmallEntryStreamed(benchmark::State& state) {
  const auto key = small_key();
  for (auto _ : state) {
    auto opened = world().ready().open(key);
    GInputStream* stream = vexa::fw::detail::asset_stream_new(std::move(opened.body));
    benchmark::DoNotOptimize(read_to_end(stream));
    g_object_unref(stream);
  }
}
BENCHMARK(BM_SmallEntryStreamed)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void BM_SmallEntryWholeDecode(benchmark::State& state) {
  const auto key = small_key();
  for (auto _ : state) {
    auto response = world().ready().serve(key);
    GBytes* bytes = g_bytes_new_static(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    benchmark::DoNotOptimize(read_to_end(stream));
    g_object_unref(stream);
  }
}
BENCHMARK(BM_SmallEntryWholeDecode)->Unit(benchmark::kMicrosecond)->Repetitions(3);

// --- Peak memory of serving one entry: the high-water mark reset, then one response read ---


// Resident size from the page tables (smaps_rollup): the status file's figures are estimates
// that can lag by megabytes.
long resident_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Rss:")) return std::stol(line.substr(4));
  return -1;
}

// In a child of its own, so what earlier benchmarks freed cannot be reused unseen (there it is
// given back first, and every block from 1 MiB on is mapped fresh); a sampler takes the resident size every millisecond while
// one response is made and read to its end.
template <class Make>
void serving_peak(benchmark::State& state, Make make) {
  world().ready();
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      mallopt(M_MMAP_THRESHOLD, 1 << 20);
      malloc_trim(0);  // what the parent freed leaves, so reusing it shows as growth
      const long before = resident_kib();
      std::atomic<bool> done{false};
      std::atomic<long> peak{before};
      std::thread sampler([&] {
        while (!done) {
          peak = std::max(peak.load(), resident_kib());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      GInputStream* stream = make();
      benchmark::DoNotOptimize(read_to_end(stream));
      peak = std::max(peak.load(), resident_kib());
      done = true;
      sampler.join();
      g_object_unref(stream);
      const double mib = (peak - before) / 1024.0;
      if (write(fds[1], &mib, sizeof mib) != sizeof mib) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    double peak = -1;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak) state.SkipWithError("no figure from the child");
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    state.counters["peak_MiB"] = peak;
  }
  state.counters["entry_MiB"] = world().ready().find(world().front_end.largest_key)->size / 1048576.0;
}

void BM_ServingPeakStreamed(benchmark::State& state) { serving_peak(state, streamed_largest); }
BENCHMARK(BM_ServingPeakStreamed)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServingPeakWholeDecode(benchmark::State& state) {
  serving_peak(state, [] {
    return owning_memory_stream(world().ready().serve(world().front_end.largest_key).body);
  });
}
BENCHMARK(BM_ServingPeakWholeDecode)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- The real generator as a child: wall time and peak resident memory (ru_maxrss) ---

void BM_AssetgenTool(benchmark::State& state) {
  auto& w = world();
  const fs::path out = w.dir.string() + "-out";
  for (auto _ : state) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
      execl(VEXA_ASSETGEN, VEXA_ASSETGEN, "--input", w.dir.c_str(), "--out-dir", out.c_str(), "--name", "bench_assets",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    state.SetIterationTime(seconds_since(t));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("vexa-assetgen failed");
    state.counters["peak_MiB"] = usage.ru_maxrss / 1024.0;
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  std::uintmax_t largest = fs::file_size(w.dir / w.front_end.largest_key.substr(1));
  state.counters["largest_MiB"] = largest / 1048576.0;
  state.counters["peak_per_largest"] = state.counters["peak_MiB"] / (largest / 1048576.0);
}
BENCHMARK(BM_AssetgenTool)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Medians of every benchmark's repetitions, for the summary of figures against their baselines.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Each repetition when they are reported, else the median the library computed.
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto& r = results_[run.run_name.function_name];
      auto& into = run.run_type == Run::RT_Aggregate ? r.median : r.each;
      into.ms.push_back(run.GetAdjustedRealTime() * to_ms(run.time_unit));
      for (const auto& [name, counter] : run.counters) into.counters[name].push_back(counter.value);
    }
  }

  void print() {
    std::printf("\nFigures against their same-run baselines (medians of the repetitions):\n");
    line("asset table generation, in process", ms("BM_Generate"), "ms", "compressing the largest file alone",
         ms("BM_CompressLargestFileOnly"));
    line("vexa-assetgen, the tool", ms("BM_AssetgenTool"), "ms", "compressing the largest file alone",
         ms("BM_CompressLargestFileOnly"));
    line("vexa-assetgen peak resident memory", counter("BM_AssetgenTool", "peak_MiB"), "MiB", "the largest file",
         counter("BM_AssetgenTool", "largest_MiB"));
    line("first byte of the largest entry, streamed", ms("BM_FirstByteStreamed") * 1e3, "us",
         "a bare memory stream over a ready body", ms("BM_FirstByteBareMemoryStream") * 1e3);
    line("first byte, whole entry decoded first (before)", ms("BM_FirstByteWholeDecode"), "ms",
         "first byte, streamed", ms("BM_FirstByteStreamed"));
    line("whole body of the largest entry, streamed", ms("BM_WholeBodyStreamed"), "ms",
         "Brotli's own decode into a reused buffer", ms("BM_DecodeLargestIntoReusedBuffer"));
    line("whole body, streamed", ms("BM_WholeBodyStreamed"), "ms", "a bare memory stream read alike",
         ms("BM_WholeBodyBareMemoryStream"));
    line("peak memory serving the largest entry, streamed", counter("BM_ServingPeakStreamed", "peak_MiB"), "MiB",
         "the entry's size", counter("BM_ServingPeakStreamed", "entry_MiB"));
    line("peak memory serving it whole (before)", counter("BM_ServingPeakWholeDecode", "peak_MiB"), "MiB",
         "the entry's size", counter("BM_ServingPeakStreamed", "entry_MiB"));
    line("a ~50 KB script, streamed", ms("BM_SmallEntryStreamed") * 1e3, "us", "decoded whole into one buffer",
         ms("BM_SmallEntryWholeDecode") * 1e3);
  }

 private:
  struct Figures {
    std::vector<double> ms;
    std::map<std::string, std::vector<double>> counters;
  };
  struct Result {
    Figures each, median;
    const Figures& best() const { return each.ms.empty() ? median : each; }
  };
  static double to_ms(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1;
      default: return 1e3;
    }
  }
  static double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::ranges::sort(v);
    return v[v.size() / 2];
  }
  double ms(const std::string& name) { return median(results_[name].best().ms); }
  double counter(const std::string& name, const std::string& c) {
    const auto& f = results_[name].best().counters;
    auto it = f.find(c);
    return it == f.end() ? std::nan("") : median(it->second);
  }
  static void line(const char* what, double figure, const char* unit, const char* baseline, double base) {
    std::printf("  %-50s %10.2f %-3s | %-42s %10.2f %-3s | %.2fx\n", what, figure, unit, baseline, base, unit,
                figure / base);
  }
  std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  summary.print();
  benchmark::Shutdown();
}
