#pragma once
// Cleaning of the file name the page gives for an export: a bare, safe name with one of the
// allowed media or subtitle extensions. Touches nothing on disk.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa {

struct ExportName {
  std::string stem;
  std::string extension;  // lower-cased, without the dot
  std::string file_name() const { return stem + "." + extension; }
  // The name for try `n` (1 is the plain name): "stem (n).ext".
  std::string numbered(int n) const;
};

inline constexpr std::size_t kMaxStemCodePoints = 150;
// File names on Linux file systems hold at most 255 bytes; the stem leaves room for " (9999).ext".
inline constexpr std::size_t kMaxFileNameBytes = 255;

Result<ExportName> clean_export_name(std::string_view file_name);

}  // namespace vexa
