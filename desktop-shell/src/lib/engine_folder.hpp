#pragma once
// Finding the engine folder and preparing what runs it: the virtual environment's
// configuration, the interpreter and the database address.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa {

// Paths inside the engine folder.
namespace engine_paths {
inline const std::filesystem::path marker = "app/main.py";
inline const std::filesystem::path python_home = "python/bin";
inline const std::filesystem::path bundled_python = "python/bin/python3";
inline const std::filesystem::path pyvenv_cfg = ".venv/pyvenv.cfg";
inline const std::filesystem::path venv_python = ".venv/bin/python";
inline const std::filesystem::path ytdlp = "bin/yt-dlp";
}  // namespace engine_paths

// Where the search starts; each may be unknown.
struct EngineSearchRoots {
  std::optional<std::filesystem::path> env_dir;         // VEXA_ENGINE_DIR
  std::optional<std::filesystem::path> resource_dir;    // the application's resource folder
  std::optional<std::filesystem::path> executable_dir;  // folder of the running executable
  std::optional<std::filesystem::path> current_dir;
};

// The candidate folders in the order they are tried.
std::vector<std::filesystem::path> engine_dir_candidates(const EngineSearchRoots& roots);
// The roots of this process (environment, executable, current folder).
EngineSearchRoots engine_search_roots();
// The first candidate holding app/main.py as a file, made absolute.
Result<std::filesystem::path> locate_engine_dir(const EngineSearchRoots& roots);
inline Result<std::filesystem::path> locate_engine_dir() { return locate_engine_dir(engine_search_roots()); }

// Points the engine's pyvenv.cfg at the interpreter shipped in the folder. Never fails.
void repair_pyvenv_cfg(const std::filesystem::path& engine_dir);
// One line of pyvenv.cfg, given the interpreter home (the folder's python/bin).
std::string rewrite_pyvenv_line(std::string_view line, const std::filesystem::path& python_home);
// The whole file's new text; none when a line it keeps is not UTF-8.
std::optional<std::string> rewrite_pyvenv_text(std::string_view text, const std::filesystem::path& python_home);

// .venv/bin/python, else VEXA_PYTHON naming a file.
Result<std::filesystem::path> choose_engine_python(const std::filesystem::path& engine_dir);

// "sqlite:///" + the database file under the application-data folder; creates its folder.
std::string engine_database_url();

}  // namespace vexa
