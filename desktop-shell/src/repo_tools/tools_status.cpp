#include "repo_tools/tools_status.hpp"

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "repo_downloads/download_paths.hpp"
#include "repo_tools/tool_detect.hpp"

namespace vexa::repo_tools {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

ordered_json status_line(std::string_view id, std::string_view feature,
                         const std::optional<fs::path>& found) {
  ordered_json line;
  line["id"] = id;
  line["feature"] = feature;
  line["ready"] = found.has_value();
  line["code"] = found ? "ready" : "missing";
  if (found) line["path"] = path_text(*found);
  return line;
}

std::optional<fs::path> first_folder(std::string_view id) {
  auto folders = tool_folders(id);
  if (folders.empty()) return std::nullopt;
  return folders.front();
}

}  // namespace

std::string repo_tools_list() {
  ordered_json list = ordered_json::array();
  auto catt = find_catt_checkout();
  list.push_back(status_line("catt", "tashkeel", catt ? std::optional(catt->root) : std::nullopt));
  auto rhubarb = find_rhubarb_exe();
  list.push_back(status_line("rhubarb-lip-sync", "visemes",
                             rhubarb ? std::optional(*rhubarb) : std::nullopt));
  for (std::string_view id : {"framepack", "tooncrafter", "infinitetalk"}) {
    list.push_back(status_line(id, "optional-service", first_folder(id)));
  }
  return list.dump();
}

Reply repo_tools_open(std::string_view id) {
  if (auto opened = repo::open_in_explorer(id); !opened) return fail(opened.error());
  return std::string("null");
}

}  // namespace vexa::repo_tools
