#pragma once
// A path as the page sees it: its bytes decoded as UTF-8, invalid sequences as U+FFFD.
#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::repo {

std::string utf8_lossy(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace vexa::repo
