#include "export_fs/export_name.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "common/unicode.hpp"

namespace vexa {
namespace {

constexpr std::array<std::string_view, 11> kAllowedExtensions = {"mp4", "mov", "webm", "mkv", "srt", "vtt",
                                                                 "m4a", "mp3", "wav", "aac", "ogg"};
constexpr std::string_view kLongestSuffix = " (9999).";

bool is_replaced(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

// White space and dots, in any mix: "a\u00A0.\u00A0" ends as "a", and ". .a" starts as "a" (a
// name starting with a dot is hidden). Stripping them all at once keeps a cleaned name stable.
std::string_view tidy_end(std::string_view s) { return unicode::trim_end(s, "."); }
std::string_view tidy_start(std::string_view s) { return unicode::trim_start(s, "."); }

bool is_reserved_device_name(std::string_view stem) {
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (ascii_iequals(stem, name)) return true;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    const auto head = stem.substr(0, 3);
    return ascii_iequals(head, "COM") || ascii_iequals(head, "LPT");
  }
  return false;
}

}  // namespace

std::string ExportName::numbered(int n) const {
  if (n <= 1) return file_name();
  return stem + " (" + std::to_string(n) + ")." + extension;
}

Result<ExportName> clean_export_name(std::string_view file_name) {
  if (const auto slash = file_name.find_last_of("/\\"); slash != std::string_view::npos) {
    file_name.remove_prefix(slash + 1);
  }
  std::string name(file_name);
  std::replace_if(name.begin(), name.end(), is_replaced, '_');

  const std::string_view cleaned = tidy_end(unicode::trim_start(name, {}));
  if (cleaned.empty()) return fail("export file name is empty");

  std::string_view stem = cleaned, given_extension;
  if (const auto dot = cleaned.rfind('.'); dot != std::string_view::npos) {
    stem = cleaned.substr(0, dot);
    given_extension = cleaned.substr(dot + 1);
  }
  stem = tidy_start(stem);

  std::string extension = unicode::to_lower(given_extension);
  if (std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(), extension) == kAllowedExtensions.end()) {
    return fail("unsupported export file type: ." + std::string(given_extension));
  }

  stem = unicode::first_code_points(stem, kMaxStemCodePoints);
  // Linux counts a name's bytes, not its characters: 150 Arabic letters alone take 300.
  stem = unicode::first_bytes_whole(stem, kMaxFileNameBytes - kLongestSuffix.size() - extension.size());
  stem = tidy_end(stem);
  std::string final_stem = stem.empty() ? std::string("export") : std::string(stem);
  if (is_reserved_device_name(final_stem)) final_stem = std::string("_").append(final_stem);
  return ExportName{.stem = std::move(final_stem), .extension = std::move(extension)};
}

}  // namespace vexa
