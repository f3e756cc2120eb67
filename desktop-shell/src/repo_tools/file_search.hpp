#pragma once
// Depth-bounded search for a file name below a folder, in the order the system lists entries.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vexa::repo_tools {

enum class FolderMatch { accepted, refused };

// `folder`/`name` when that exists; otherwise the first match in sub-folders down to `depth`
// levels below `folder`. Unreadable folders and entries are passed over. With
// FolderMatch::refused a folder of that name is searched into but never the answer.
std::optional<std::filesystem::path> find_file_in_tree(const std::filesystem::path& folder,
                                                       std::string_view name, unsigned depth,
                                                       FolderMatch folders = FolderMatch::accepted);

}  // namespace vexa::repo_tools
