// The largest entry as the real web view receives it: time to the first chunk and to the whole
// body of a page's fetch, streamed from its compressed form against the same body served ready
// (each read a copy from memory, through the same stream class, so the difference is the
// decoding alone). Run under a display:
//   tests/support/with-env --x11 -- build/bench/assets/bench_assets_page
#include <brotli/encode.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "framework/app.hpp"
#include "lib/asset_table.hpp"
#include "synthetic_front_end.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const out = {};
  for (let i = 0; i < 9; i++) {
    for (const kind of ['ready', 'stream']) {
      const t = performance.now();
      const r = await fetch('/' + kind + '.wasm', {cache: 'no-store'});
      const reader = r.body.getReader();
      let bytes = 0, first = 0;
      for (;;) {
        const {done, value} = await reader.read();
        if (done) break;
        if (bytes === 0) first = performance.now() - t;
        bytes += value.length;
      }
      const o = out[kind] || (out[kind] = {first: [], whole: [], bytes: 0});
      o.first.push(first);
      o.whole.push(performance.now() - t);
      o.bytes = bytes;
    }
  }
  await window.__VEXA_BRIDGE__.invoke('report', out);
})();
</script></body></html>)HTML";

// The ready body: every read a copy out of a buffer that is already there.
class ReadyBody final : public vexa::fw::AssetBody {
 public:
  explicit ReadyBody(std::string_view bytes) : bytes_(bytes) {}
  vexa::Result<std::size_t> read(std::span<char> out) override {
    std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

class BenchAssets final : public vexa::fw::AssetProvider {
 public:
  std::string ready, compressed;

  std::optional<std::string> get(std::string_view) const override { return kPage; }
  void for_each(const std::function<void(std::string_view)>& fn) const override { fn("/index.html"); }
  std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
  vexa::fw::AssetStream open(std::string_view path) const override {
    if (path == "/stream.wasm")
      return {std::make_unique<vexa::assets::StreamReader>(
                  std::span(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()), ready.size()),
              ready.size(), "application/wasm"};
    if (path == "/ready.wasm") return {std::make_unique<ReadyBody>(ready), ready.size(), "application/wasm"};
    std::string_view page = kPage;
    return {std::make_unique<ReadyBody>(page), page.size(), "text/html; charset=utf-8"};
  }
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using namespace vexa;
  static BenchAssets assets;
  {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("vexa-bench-page-" + std::to_string(rd()));
    auto front_end = bench::make_front_end(dir);
    std::ifstream in(dir / front_end.largest_key.substr(1), std::ios::binary);
    assets.ready.assign(std::istreambuf_iterator<char>(in), {});
    std::error_code ec;
    fs::remove_all(dir, ec);
    assets.compressed.resize(BrotliEncoderMaxCompressedSize(assets.ready.size()));
    std::size_t n = assets.compressed.size();
    BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, assets.ready.size(),
                          reinterpret_cast<const std::uint8_t*>(assets.ready.data()), &n,
                          reinterpret_cast<std::uint8_t*>(assets.compressed.data()));
    assets.compressed.resize(n);
    std::fprintf(stderr, "entry: %.1f MB, %.1f MB compressed\n", assets.ready.size() / 1e6, n / 1e6);
  }

  static constexpr std::string_view kMain[] = {"main"};
  static constexpr fw::Grant kGrant[] = {{fw::OriginKind::local, kMain, {}}};
  static constexpr fw::AclEntry kEntries[] = {{"report", kGrant}};
  static const fw::AccessTable kAccess{kEntries};
  static constexpr fw::WindowSpec kWindows[] = {
      {.label = "main", .url = "index.html", .title = "asset bench", .width = 800, .height = 600}};
  fw::Context ctx;
  ctx.product_name = "asset bench";
  ctx.identifier = "app.vexastudio.assetbench";
  ctx.windows = kWindows;
  ctx.access = &kAccess;
  ctx.assets = &assets;

  fw::Builder builder;
  builder.invoke_handler([](std::string_view name, std::string_view json,
                            fw::AppHandle&) -> std::optional<Result<std::string>> {
    if (name != "report") return std::nullopt;
    auto r = nlohmann::json::parse(json);
    auto m = [&](const char* kind, const char* what) { return median(r[kind][what].get<std::vector<double>>()); };
    std::printf("page fetch of the %.1f MB entry, medians of %zu runs (ms):\n", r["stream"]["bytes"].get<double>() / 1e6,
                r["stream"]["whole"].size());
    std::printf("  first chunk: streamed %.1f | ready body %.1f | %.2fx\n", m("stream", "first"),
                m("ready", "first"), m("stream", "first") / m("ready", "first"));
    std::printf("  whole body:  streamed %.1f | ready body %.1f | %.2fx\n", m("stream", "whole"),
                m("ready", "whole"), m("stream", "whole") / m("ready", "whole"));
    std::printf("every run: %s\n", std::string(json).c_str());
    std::fflush(stdout);
    _exit(r["stream"]["bytes"] == assets.ready.size() && r["ready"]["bytes"] == assets.ready.size() ? 0 : 1);
  });
  auto app = builder.build(ctx);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    std::fprintf(stderr, "bench timed out\n");
    _exit(1);
  }).detach();
  app->run([](fw::AppHandle&, fw::RunEvent) {});
}
