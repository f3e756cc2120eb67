#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "synthetic_front_end.hpp"

namespace vexa::bench {
namespace fs = std::filesystem;
namespace {

// Minified-script-like text: a few keywords and punctuation around random short identifiers.
std::string script_text(std::mt19937_64& rng, std::size_t size, const std::vector<std::string>& ids) {
  static const char* kForms[] = {"function %(a,b){return a.%+b*%;}", "const %=%.%(%,\"%\");", "if(%&&%){%=%.%}",
                                 "export{% as %};", "var %=[%,%,%];", "%.prototype.%=function(){this.%=0};"};
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    for (const char* p = kForms[rng() % std::size(kForms)]; *p; ++p) {
      if (*p == '%') out += ids[rng() % ids.size()];
      else out += *p;
    }
  }
  out.resize(size);
  return out;
}

// Instruction-like binary: common opcode sequences with random immediates, compressing about
// 3:1 like a WebAssembly build.
std::string binary_blob(std::mt19937_64& rng, std::size_t size) {
  std::vector<std::string> snippets(512);
  for (auto& s : snippets) {
    s.resize(3 + rng() % 10);
    for (auto& c : s) c = static_cast<char>(rng() % 64);
  }
  std::string out;
  out.reserve(size + 32);
  while (out.size() < size) {
    std::uint64_t r = rng();
    out += snippets[(r % 512) % (1 + (r >> 9) % 512)];  // skewed toward the first snippets
    for (std::uint64_t n = (r >> 20) % 3; n; --n) out += static_cast<char>(rng());
  }
  out.resize(size);
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

FrontEnd make_front_end(const fs::path& dir) {
  std::mt19937_64 rng(42);
  std::vector<std::string> ids;
  const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
  for (int i = 0; i < 4000; ++i) {
    std::string id;
    for (std::size_t n = 1 + rng() % 6; n; --n) id += alphabet[rng() % 54];
    ids.push_back(id);
  }
  FrontEnd fe;
  fe.dir = dir;
  auto add = [&](const std::string& rel, const std::string& bytes) {
    write(dir / rel, bytes);
    fe.files += 1;
    fe.bytes += bytes.size();
  };
  // Three inference-runtime builds dominate the size; the first is the largest entry.
  add("assets/ort-wasm-simd-threaded.wasm", binary_blob(rng, 26'077'263));
  fe.largest_key = "/assets/ort-wasm-simd-threaded.wasm";
  add("assets/ort-wasm-simd.wasm", binary_blob(rng, 21'000'000));
  add("assets/ort-wasm.wasm", binary_blob(rng, 9'000'000));
  add("assets/model.wasm", binary_blob(rng, 400'000));
  add("index.html", "<!doctype html><script type=module src=/assets/index.js></script>");
  add("headless.html", "<!doctype html>");
  add(".gitkeep", "");
  // 629 scripts and 612 source maps make up the remaining ~135 MB.
  for (int i = 0; i < 629; ++i) {
    std::size_t size = i < 6 ? 4'470'000 : 10'000 + rng() % 130'000;
    add("assets/chunk-" + std::to_string(i) + ".js", script_text(rng, size, ids));
    if (i < 612) add("assets/chunk-" + std::to_string(i) + ".js.map", script_text(rng, size * 3 / 4, ids));
  }
  // Images, sounds, fonts and texts: already compressed or small.
  for (int i = 0; fe.files < 1306; ++i) {
    std::string bytes(20'000 + rng() % 200'000, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    add("asset-packs/pack-" + std::to_string(i) + ".png", bytes);
  }
  return fe;
}

}  // namespace vexa::bench
