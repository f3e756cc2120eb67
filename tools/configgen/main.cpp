// vexa-configgen --conf <file> --out-dir <dir> --assets <asset table target> [--depfile <file>]
// vexa-configgen --conf <file> --check
// Reads and checks the configuration; any problem fails the build with one line per problem.
#include <cstdio>
#include <string>
#include <string_view>

#include "acl.hpp"
#include "conf.hpp"
#include "emit.hpp"

int main(int argc, char** argv) {
  std::string conf_file;
  vexa::configgen::Output out;
  bool check_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--check") {
      check_only = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vexa-configgen: missing value for %s\n", argv[i]);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--conf") conf_file = v;
    else if (a == "--out-dir") out.dir = v;
    else if (a == "--assets") out.assets = v;
    else if (a == "--depfile") out.depfile = v;
    else {
      std::fprintf(stderr, "vexa-configgen: unknown argument %s\n", argv[i - 1]);
      return 2;
    }
  }
  if (conf_file.empty() || (!check_only && (out.dir.empty() || out.assets.empty()))) {
    std::fprintf(stderr, "vexa-configgen: need --conf and either --check or --out-dir and --assets\n");
    return 2;
  }

  vexa::configgen::Problems problems;
  auto conf = vexa::configgen::read_conf(conf_file, problems);
  if (!problems.empty()) {
    std::fprintf(stderr, "vexa-configgen: %s is not a valid configuration:\n", conf_file.c_str());
    for (const auto& line : problems.lines) std::fprintf(stderr, "  %s\n", line.c_str());
    return 1;
  }
  if (check_only) return 0;
  auto written = vexa::configgen::write_record(conf, vexa::configgen::resolve_acl(conf), out);
  if (!written) {
    std::fprintf(stderr, "vexa-configgen: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
