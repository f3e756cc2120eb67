#pragma once
// The seven file commands of the workspace. Every page path passes the sandbox first; replies
// are JSON text.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa {

Result<std::string> workspace_list(std::string_view path);
Result<void> workspace_mkdir(std::string_view path);
// The reply itself: the file's Base64 text as a JSON string.
Result<std::string> workspace_read_file(std::string_view path);
Result<void> workspace_write_file(std::string_view path, std::string_view data);
Result<void> workspace_remove(std::string_view path, bool recursive);
Result<void> workspace_rename(std::string_view from, std::string_view to);
Result<std::string> workspace_stat(std::string_view path);

}  // namespace vexa
