// `object()` on a 1 MiB argument shaped like a completion request (a prompt and a list of
// texts), against reading only a key after it, which steps over the object by its brackets.
// Quote `object()` as a ratio to that row, measured in the same run. The next rows are the
// rarer arguments the reader hands to a second check (a number beyond 64 bits, nesting deeper
// than 1,024 levels) and the parse the one caller makes of the object afterwards.
// The last rows read a file command's argument, a 64 MiB Base64 string and a path after it, each
// key twice: quote them as ratios to the memchr row, the floor of handing the string out as a
// view (it is searched for a backslash once).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "common/args.hpp"

namespace {

constexpr std::size_t kArgBytes = 1u << 20;

// A request of about 1 MiB: texts of 40 to 200 characters, some with escapes and non-ASCII.
std::string request(std::string_view extra) {
  std::mt19937 rng(25);
  std::string out = R"({"provider":"openai","task":"translate","sourceLanguage":"en","targetLanguage":"ar",)";
  out.append(extra);
  out.append(R"("texts":[)");
  bool first = true;
  while (out.size() < kArgBytes - 256) {
    if (!first) out += ',';
    first = false;
    out += '"';
    for (auto n = 40 + rng() % 160; n > 0; --n) {
      auto r = rng() % 64;
      if (r == 0) {
        out += "\\n";
      } else if (r == 1) {
        out += "\xc3\xa9";
      } else if (r < 10) {
        out += ' ';
      } else {
        out += static_cast<char>('a' + r % 26);
      }
    }
    out += '"';
  }
  out += "]}";
  return out;
}

std::string argument(std::string_view extra) {
  std::string out = R"({"request":)" + request(extra) + R"(,"path":"x"})";
  out.reserve(out.size() + vexa::kArgsPadding);
  return out;
}

const std::string& plain() {
  static const std::string s = argument("");
  return s;
}

void run_object(benchmark::State& state, const std::string& json) {
  {
    vexa::Args args("ai_complete", json, vexa::Args::Padding::present);
    state.SetLabel(args.object("request") ? "accepted" : "refused");
  }
  for (auto _ : state) {
    vexa::Args args("ai_complete", json, vexa::Args::Padding::present);
    auto object = args.object("request");
    benchmark::DoNotOptimize(object);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void BM_KeyAfterObject(benchmark::State& state) {
  const auto& json = plain();
  for (auto _ : state) {
    vexa::Args args("ai_complete", json, vexa::Args::Padding::present);
    auto path = args.text("path");
    if (!path) std::abort();
    benchmark::DoNotOptimize(path->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void BM_Object(benchmark::State& state) { run_object(state, plain()); }

void BM_ObjectWithWideInteger(benchmark::State& state) {
  static const std::string json = argument(R"("seed":18446744073709551616,)");
  run_object(state, json);
}

void BM_ObjectNestedDeep(benchmark::State& state) {
  static const std::string json = argument(R"("deep":)" + std::string(2000, '[') + std::string(2000, ']') + ",");
  run_object(state, json);
}

void BM_CallerParse(benchmark::State& state) {
  vexa::Args args("ai_complete", plain(), vexa::Args::Padding::present);
  const std::string text(*args.object("request"));
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(parsed.is_discarded());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// {"data":<64 MiB of Base64>,"path":...}, padded as the bridge hands it over.
const std::string& file_argument() {
  static const std::string s = [] {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(7);
    std::string out = R"({"data":")";
    const std::size_t start = out.size();
    out.resize(start + (64u << 20));
    for (std::size_t i = start; i < out.size(); ++i) out[i] = kAlphabet[rng() % 64];
    out.append(R"(","path":"clips/take\u0031.bin"})");
    out.reserve(out.size() + vexa::kArgsPadding);
    return out;
  }();
  return s;
}

void BM_FileArgumentMemchrFloor(benchmark::State& state) {
  const auto& json = file_argument();
  for (auto _ : state) {
    const void* hit = std::memchr(json.data() + 9, '\\', 64u << 20);
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void BM_FileArgument(benchmark::State& state) {
  const auto& json = file_argument();
  for (auto _ : state) {
    vexa::Args args("workspace_write_file", json, vexa::Args::Padding::present);
    for (int round = 0; round < 2; ++round) {
      auto path = args.text("path");
      auto data = args.text("data");
      if (!path || !data || data->size() != (64u << 20)) std::abort();
      benchmark::DoNotOptimize(data->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

BENCHMARK(BM_KeyAfterObject)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Object)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectWithWideInteger)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectNestedDeep)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CallerParse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FileArgumentMemchrFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FileArgument)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
