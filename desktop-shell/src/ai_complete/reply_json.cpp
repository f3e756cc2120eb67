#include "ai_complete/reply_json.hpp"

#include "common/unicode.hpp"

namespace vexa::ai {
namespace {

using nlohmann::json;

constexpr std::string_view kFence = "```";
// Writing a value back out recurses once per level: a model answer nested deeper than any real
// script would exhaust the stack, so it counts as no JSON value.
constexpr int kMaxDepth = 512;

// Whether arrays and objects (outside strings) nest deeper than `limit`.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<json> parse(std::string_view text) {
  if (nests_deeper_than(text, kMaxDepth)) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<json> parse_between(std::string_view text, char open, char close) {
  const auto first = text.find(open);
  const auto last = text.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) return std::nullopt;
  return parse(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<json> extract_reply_json(std::string_view answer) {
  std::string_view text = unicode::trim_white_space(answer);
  if (auto fence = text.find(kFence); fence != std::string_view::npos) {
    // `text` ends trimmed already, so these two trims strip only the start.
    std::string_view rest = unicode::trim_white_space(text.substr(fence + kFence.size()));
    if (rest.starts_with("json")) rest = unicode::trim_white_space(rest.substr(4));
    if (auto end = rest.find(kFence); end != std::string_view::npos) {
      rest = unicode::trim_white_space(rest.substr(0, end));
    }
    text = rest;
  }
  if (auto whole = parse(text)) return whole;
  if (auto object = parse_between(text, '{', '}')) return object;
  return parse_between(text, '[', ']');
}

}  // namespace vexa::ai
