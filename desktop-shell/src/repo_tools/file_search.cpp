#include "repo_tools/file_search.hpp"

namespace vexa::repo_tools {

namespace fs = std::filesystem;

std::optional<fs::path> find_file_in_tree(const fs::path& folder, std::string_view name,
                                          unsigned depth, FolderMatch folders) {
  std::error_code ec;
  fs::path direct = folder / name;
  if (fs::exists(direct, ec) && (folders == FolderMatch::accepted || !fs::is_directory(direct, ec))) return direct;
  if (depth == 0) return std::nullopt;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Links are not followed into: the search stays inside the tree it was given.
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      if (auto found = find_file_in_tree(it->path(), name, depth - 1, folders)) return found;
    } else if (it->path().filename().native() == name) {
      // A link is judged by what it points to, so a link to a folder is refused like the folder.
      if (folders == FolderMatch::refused && fs::is_directory(it->path(), type_ec)) continue;
      return it->path();
    }
  }
  return std::nullopt;
}

}  // namespace vexa::repo_tools
