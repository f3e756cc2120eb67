#pragma once
// Depth-bounded search for a file name below a folder, in the order the system lists entries.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vexa::repo_tools {

// `folder`/`name` when that exists; otherwise the first match in sub-folders down to `depth`
// levels below `folder`. Unreadable folders and entries are passed over.
std::optional<std::filesystem::path> find_file_in_tree(const std::filesystem::path& folder,
                                                       std::string_view name, unsigned depth);

}  // namespace vexa::repo_tools
