#pragma once
// The Exports folder (Documents/Vexa Studio/Exports under the profile folder) and the writing of
// one finished export into it under a fresh name.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa {

// The folder, created when missing and canonical where possible.
Result<std::filesystem::path> exports_dir();

// Reply texts: {"path","name"} and {"path"}.
Result<std::string> export_dir_resolve();
Result<std::string> export_write_file(std::string_view file_name, std::string_view data_base64);

}  // namespace vexa
