#include "repo_tools/tool_runner.hpp"

#include <nlohmann/json.hpp>

#include "repo_downloads/download_paths.hpp"

namespace vexa::repo_tools {

namespace fs = std::filesystem;

Result<fs::path> runtime_dir() {
  auto addons = repo::addons_dir();
  if (!addons) return fail(addons.error());
  fs::path dir = addons->parent_path() / "runtime";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

std::string refusal(std::string code) {
  nlohmann::ordered_json reply;
  reply["ok"] = false;
  reply["code"] = std::move(code);
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ToolOutput> run_tool_with_deadline(platform::ToolProcess process,
                                          std::chrono::milliseconds limit,
                                          std::chrono::milliseconds interval) {
  return process.wait({.limit = limit, .interval = interval});
}

}  // namespace vexa::repo_tools
