#include "framework/download_name.hpp"

#include "common/unicode.hpp"

namespace vexa::fw {
namespace {

constexpr std::size_t kNameMax = 255;    // bytes, NAME_MAX of the common Linux file systems
constexpr std::size_t kExtensionMax = 16;  // bytes after the dot; longer is part of the name

// Where a real extension starts (its dot), or the name's size when it has none. Text after the
// last dot with white space in it, or a long one, is part of the name ("Take 3.final cut").
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  const auto extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > kExtensionMax || unicode::has_white_space(extension)) {
    return name.size();
  }
  return dot;
}

// stem + suffix + extension in at most 255 bytes: the stem is cut on a character boundary and
// loses the dots and white space the cut leaves at its end.
std::string fit(std::string_view stem, std::string_view suffix, std::string_view extension) {
  const std::size_t total = stem.size() + suffix.size() + extension.size();
  if (total > kNameMax) {
    stem = unicode::first_bytes_whole(stem, kNameMax - suffix.size() - extension.size());
    stem = unicode::trim_end(stem, ".");
  }
  std::string out(stem);
  out.append(suffix).append(extension);
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text without control characters; `utf8` is valid.
std::string without_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The only two-byte controls are C1: U+0080-U+009F, written C2 80 to C2 9F.
    const char32_t c = len == 1 ? lead : (len == 2 && lead == 0xC2) ? static_cast<unsigned char>(utf8[i + 1]) : 0xA0;
    if (!is_control(c)) out.append(utf8.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::string plain_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  const std::string clean = without_controls(unicode::lossy_utf8(suggested));
  const std::string_view name = unicode::trim_end(unicode::trim_start(clean, "."), ".");
  if (name.empty()) return "download";
  const auto ext = extension_start(name);
  return fit(name.substr(0, ext), {}, name.substr(ext));
}

std::string numbered_name(std::string_view name, int n) {
  const auto ext = extension_start(name);
  return fit(name.substr(0, ext), " (" + std::to_string(n) + ")", name.substr(ext));
}

}  // namespace vexa::fw
