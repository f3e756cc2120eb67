#pragma once
// Whole-file reads and writes for small files the shell owns, with the system's error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa::platform {

Result<std::string> read_file_bytes(const std::filesystem::path& path);
// Creates or truncates the file and writes exactly `bytes`.
Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vexa::platform
