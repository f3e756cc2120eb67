// A 64 MiB file through the workspace commands (argument reading, Base64 and the disk) against
// the least work that does the same: write() of the bytes for workspace_write_file, read() plus
// Base64 encoding into a reused buffer for workspace_read_file; and the Base64 codec alone
// against memcpy. Quote the results as ratios of these rows, measured in the same run (medians of
// the three repetitions each row runs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "common/args.hpp"
#include "common/base64.hpp"
#include "lib/dispatcher.hpp"
#include "lib/workspace.hpp"
#include "platform/fs.hpp"
#include "platform/large_buffers.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileBytes = 64u << 20;

struct Setup {
  fs::path dir;
  std::string bytes;
  std::string text;
  std::string write_args;  // followed by kArgsPadding spare bytes, as the bridge hands it over
  std::string read_args;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "vexa-bench-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::create_directories(dir / "ws");
    if (!vexa::save_workspace_config((dir / "ws").native())) std::abort();
    bytes.resize(kFileBytes);
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto v = gen();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    text = vexa::base64::encode(bytes);
    write_args = R"({"path":")" + (dir / "ws/file.bin").native() + R"(","data":")" + text + "\"}";
    write_args.reserve(write_args.size() + vexa::kArgsPadding);
    read_args = R"({"path":")" + (dir / "ws/file.bin").native() + "\"}";
  }
  ~Setup() { fs::remove_all(dir); }
};

Setup& setup() {
  static Setup s;
  return s;
}

vexa::Reply dispatch(std::string_view name, const std::string& json) {
  vexa::Args args(name, json, vexa::Args::Padding::present);
  vexa::ShellContext ctx;
  return *vexa::dispatch(name, args, ctx);
}

void BM_Memcpy(benchmark::State& state) {
  auto& s = setup();
  std::string out(kFileBytes, '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), s.bytes.data(), kFileBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_Base64Encode(benchmark::State& state) {
  auto& s = setup();
  std::string out(s.text.size(), '\0');  // touched once, so page faults stay out of the loop
  for (auto _ : state) {
    out.clear();
    vexa::base64::encode_append(s.bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_Base64Decode(benchmark::State& state) {
  auto& s = setup();
  std::string out(kFileBytes, '\0');
  for (auto _ : state) {
    auto n = vexa::base64::decode_into(s.text, out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_PlainWrite(benchmark::State& state) {
  auto& s = setup();
  const fs::path path = s.dir / "ws/plain.bin";
  for (auto _ : state) {
    auto file = vexa::platform::File::create_truncate(path);
    if (!file || !file->write_all(s.bytes) || !file->close()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_PlainRead(benchmark::State& state) {
  auto& s = setup();
  const fs::path path = s.dir / "ws/plain-read.bin";
  {
    auto file = vexa::platform::File::create_truncate(path);
    (void)file->write_all(s.bytes);
  }
  std::string out(kFileBytes, '\0');
  for (auto _ : state) {
    auto file = vexa::platform::File::open_read(path);
    auto n = file->read_full(out.data(), out.size());
    if (!n || *n != kFileBytes) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_WorkspaceWriteFile(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto reply = dispatch("workspace_write_file", s.write_args);
    if (!reply) state.SkipWithError(reply.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The baseline for workspace_read_file: the same file read in pieces into a reused buffer and
// encoded into a reused string whose pages are already faulted in.
void BM_ReadBase64Reused(benchmark::State& state) {
  auto& s = setup();
  (void)dispatch("workspace_write_file", s.write_args);
  const fs::path path = s.dir / "ws/file.bin";
  constexpr std::size_t kPiece = 3 * 64 * 1024;
  std::string piece(kPiece, '\0');
  std::string out(s.text.size() + 2, '\0');
  for (auto _ : state) {
    auto file = vexa::platform::File::open_read(path);
    if (!file) state.SkipWithError("open failed");
    out.assign(1, '"');
    for (;;) {
      auto n = file->read_full(piece.data(), kPiece);
      if (!n) state.SkipWithError("read failed");
      vexa::base64::encode_append(std::string_view(piece.data(), *n), out);
      if (*n < kPiece) break;
    }
    out.push_back('"');
    if (out.size() != s.text.size() + 2) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Calls in a row, each reply given back once used, as the bridge does when the web view has read
// it: every call after the first reuses the parked buffer.
void BM_WorkspaceReadFile(benchmark::State& state) {
  auto& s = setup();
  (void)dispatch("workspace_write_file", s.write_args);
  for (auto _ : state) {
    auto reply = dispatch("workspace_read_file", s.read_args);
    if (!reply || reply->size() != s.text.size() + 2) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(reply->data());
    vexa::platform::give_back_buffer(std::move(*reply));
  }
  vexa::platform::release_parked_buffer();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The first call after an idle period: the reply's pages are fresh.
void BM_WorkspaceReadFileAfterIdle(benchmark::State& state) {
  auto& s = setup();
  (void)dispatch("workspace_write_file", s.write_args);
  for (auto _ : state) {
    state.PauseTiming();
    vexa::platform::release_parked_buffer();
    state.ResumeTiming();
    auto reply = dispatch("workspace_read_file", s.read_args);
    if (!reply || reply->size() != s.text.size() + 2) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(reply->data());
    vexa::platform::give_back_buffer(std::move(*reply));
  }
  vexa::platform::release_parked_buffer();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

constexpr int kRuns = 3;
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_WorkspaceWriteFile)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_ReadBase64Reused)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_WorkspaceReadFile)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);
BENCHMARK(BM_WorkspaceReadFileAfterIdle)->Unit(benchmark::kMillisecond)->Repetitions(kRuns);

}  // namespace

BENCHMARK_MAIN();
