#pragma once
// The path sandbox of the workspace file commands: a page path is resolved (links followed, "."
// and ".." applied, also below the part that exists) and must then be the workspace root or lie
// below it, compared component by component.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace vexa {

// The path with links resolved, or the path unchanged when the file system cannot give it.
std::filesystem::path canonicalize_or_self(const std::filesystem::path& path);
// The resolved workspace folder in canonical form.
Result<std::filesystem::path> canonical_workspace_root();
// True when `candidate` is `root` or below it (both absolute, no "." or ".." components).
bool is_same_or_inside(const std::filesystem::path& candidate, const std::filesystem::path& root);
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);
Result<std::filesystem::path> ensure_inside_root(const std::filesystem::path& candidate,
                                                 const std::filesystem::path& root);
// The page path resolved and checked against the workspace root; what the command acts on.
Result<std::filesystem::path> sandbox_workspace_path(std::string_view page_path);

// The page path with every symbolic link resolved and "." and ".." applied, component by
// component from the top, continuing lexically where the path no longer exists. None when
// links loop or cannot be read.
std::optional<std::filesystem::path> resolve_beyond_existing(std::string_view page_path);

}  // namespace vexa
