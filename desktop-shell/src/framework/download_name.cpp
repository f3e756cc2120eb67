#include "framework/download_name.hpp"

#include <algorithm>

namespace vexa::fw {
namespace {

constexpr std::size_t kNameMax = 255;  // bytes, NAME_MAX of the common Linux file systems

std::size_t extension_start(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Keeps the extension whole when the name must be shortened (unless the extension alone is
// too long, which cannot be a real one).
std::string fit(std::string_view stem, std::string_view extension, std::string_view suffix = {}) {
  if (extension.size() > 32) {
    extension = {};
  }
  const std::size_t room = kNameMax - std::min(kNameMax, extension.size() + suffix.size());
  std::string out(utf8_prefix(stem, room));
  out += suffix;
  out += extension;
  return out;
}

}  // namespace

std::string plain_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) name.push_back(c);
  }
  const auto first = name.find_first_not_of(". ");
  name.erase(0, std::min(first, name.size()));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "download";
  const std::string_view view(name);
  const auto ext = extension_start(view);
  return fit(view.substr(0, ext), view.substr(ext));
}

std::string numbered_name(std::string_view name, int n) {
  const auto ext = extension_start(name);
  return fit(name.substr(0, ext), name.substr(ext), " (" + std::to_string(n) + ")");
}

}  // namespace vexa::fw
