// vexa-assetgen --input <folder> --out-dir <dir> --name <identifier> [--depfile <file>]
//               [--threads N] [--quality Q] [--window W]
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "assetgen.hpp"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr, "vexa-assetgen: %s\n", why.c_str());
  return 2;
}

bool identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool number(std::string_view s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, out_dir, name, depfile;
  vexa::assetgen::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + std::string(a));
    std::string_view v = argv[++i];
    int n = 0;
    if (a == "--input") input = v;
    else if (a == "--out-dir") out_dir = v;
    else if (a == "--name") name = v;
    else if (a == "--depfile") depfile = v;
    else if (a == "--threads" && number(v, n) && n >= 0) options.threads = static_cast<unsigned>(n);
    else if (a == "--quality" && number(v, n) && n >= 0 && n <= 11) options.quality = n;
    else if (a == "--window" && number(v, n) && n >= 10 && n <= 24) options.window = n;
    else return usage("bad argument " + std::string(a) + " " + std::string(v));
  }
  if (input.empty() || out_dir.empty() || !identifier(name)) return usage("need --input, --out-dir and --name <identifier>");

  auto table = vexa::assetgen::build_table_to_file(input, options, std::filesystem::path(out_dir) / (name + ".blob"));
  if (!table) {
    std::fprintf(stderr, "vexa-assetgen: %s\n", table.error().c_str());
    return 1;
  }
  if (auto w = vexa::assetgen::write_sources(*table, out_dir, name, depfile); !w) {
    std::fprintf(stderr, "vexa-assetgen: %s\n", w.error().c_str());
    return 1;
  }
  return 0;
}
