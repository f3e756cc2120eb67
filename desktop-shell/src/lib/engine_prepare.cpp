#include <fstream>
#include <system_error>

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "lib/engine_folder.hpp"
#include "lib/engine_text.hpp"
#include "platform/fs.hpp"
#include "platform/local_app_data.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Written beside the target and renamed over it, so a failed write never leaves half a file.
void replace_file(const fs::path& target, std::string_view text) {
  fs::path temp = target;
  temp += ".vexa-tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
}

bool is_path_line(std::string_view line) { return line.starts_with("home") || line.starts_with("executable"); }

}  // namespace

// The interpreter opens these paths, so they keep their own bytes, UTF-8 or not.
std::string rewrite_pyvenv_line(std::string_view line, const fs::path& python_home) {
  if (line.starts_with("home")) return "home = " + python_home.native();
  if (line.starts_with("executable")) return "executable = " + (python_home / "python3").native();
  return std::string(line);
}

std::optional<std::string> rewrite_pyvenv_text(std::string_view text, const fs::path& python_home) {
  std::string out;
  bool first = true;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (!first) out += '\n';
    // The lines it replaces may hold a path's bytes from an earlier repair; the rest must be text.
    if (!is_path_line(line) && !unicode::is_valid_utf8(line)) return std::nullopt;
    out += rewrite_pyvenv_line(line, python_home);
    first = false;
  }
  return out;
}

void repair_pyvenv_cfg(const fs::path& engine_dir) {
  fs::path cfg = engine_dir / engine_paths::pyvenv_cfg;
  if (!is_file(engine_dir / engine_paths::bundled_python) || !is_file(cfg)) return;
  auto text = platform::read_whole_file(cfg);
  if (!text) return;
  auto rewritten = rewrite_pyvenv_text(*text, engine_dir / engine_paths::python_home);
  if (rewritten) replace_file(cfg, *rewritten);
}

Result<fs::path> choose_engine_python(const fs::path& engine_dir) {
  fs::path venv_python = engine_dir / engine_paths::venv_python;
  if (is_file(venv_python)) return venv_python;
  // Made absolute: the engine starts in its own folder, where a relative name would point elsewhere.
  if (auto python = env_text("VEXA_PYTHON"); python && is_file(*python)) {
    std::error_code ec;
    fs::path absolute = fs::absolute(*python, ec);
    return ec ? fs::path(*python) : absolute;
  }
  return fail("python.exe not found next to the engine at " + path_text(venv_python));
}

std::string engine_database_url() {
  fs::path base = "/tmp/VexaStudio";
  if (auto dir = platform::local_app_data_dir(); dir && unicode::is_valid_utf8(dir->native())) base = *dir;
  fs::path folder = base / "VexaStudio";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // On Linux a backslash is an ordinary name character, so the path goes in unchanged.
  return "sqlite:///" + path_text(folder / "vexa_studio.db");
}

}  // namespace vexa
