#include <system_error>

#include "lib/engine_folder.hpp"
#include "lib/engine_text.hpp"
#include "platform/process.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

constexpr int kParentLevels = 7;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<fs::path> engine_dir_candidates(const EngineSearchRoots& roots) {
  std::vector<fs::path> out;
  if (roots.env_dir) out.push_back(*roots.env_dir);
  if (roots.resource_dir) {
    out.push_back(*roots.resource_dir / "engine");
    out.push_back(*roots.resource_dir / "engine" / "engine");
  }
  if (roots.executable_dir) {
    out.push_back(*roots.executable_dir / "engine");
    out.push_back(*roots.executable_dir / "resources" / "engine");
  }
  if (roots.current_dir) {
    fs::path dir = *roots.current_dir;
    for (int level = 0; level <= kParentLevels; ++level) {
      out.push_back(dir / "services" / "production-engine");
      fs::path parent = dir.parent_path();
      if (parent == dir || parent.empty()) break;  // the top of the tree
      dir = parent;
    }
  }
  return out;
}

EngineSearchRoots engine_search_roots() {
  EngineSearchRoots roots;
  if (auto dir = env_text("VEXA_ENGINE_DIR")) roots.env_dir = fs::path(*dir);
  if (auto exe = platform::current_executable_path()) {
    fs::path parent = fs::path(*exe).parent_path();
    if (!parent.empty()) {
      // The resource folder of an unpackaged program is the executable's own folder.
      roots.resource_dir = parent;
      roots.executable_dir = parent;
    }
  }
  std::error_code ec;
  if (auto cwd = fs::current_path(ec); !ec) roots.current_dir = cwd;
  return roots;
}

Result<fs::path> locate_engine_dir(const EngineSearchRoots& roots) {
  for (const auto& dir : engine_dir_candidates(roots)) {
    if (!is_file(dir / engine_paths::marker)) continue;
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    return ec ? dir : absolute;
  }
  return fail("could not locate the production-engine folder");
}

}  // namespace vexa
