#include "ai_complete/complete_request.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace vexa::ai {
namespace {

using nlohmann::json;

class Reader {
 public:
  Reader(const json& object, std::string_view command) : object_(object), command_(command) {}

  std::string rejection(std::string_view detail) const {
    std::string s = "invalid args `request` for command `";
    s.append(command_).append("`: ").append(detail);
    return s;
  }

  // Null and absent are the same.
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string wrong(std::string_view key, std::string_view expected) const {
    return rejection("invalid type for key `" + std::string(key) + "`: expected " + std::string(expected));
  }

  Result<std::optional<std::string>> text(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) return fail(wrong(key, "a string"));
    return v->get<std::string>();
  }

  Result<std::string> required_text(std::string_view key) const {
    auto v = text(key);
    if (!v) return fail(v.error());
    if (!*v) return fail(rejection("missing required key `" + std::string(key) + "`"));
    return std::move(**v);
  }

  Result<std::optional<std::vector<std::string>>> texts(std::string_view key) const {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_array()) return fail(wrong(key, "a sequence of strings"));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
      if (!item.is_string()) return fail(wrong(key, "a sequence of strings"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  Result<std::optional<std::uint32_t>> u32(std::string_view key) const {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_number_unsigned()) {
      const auto n = v->get<std::uint64_t>();
      if (n <= kMax) return static_cast<std::uint32_t>(n);
    } else if (v->is_number_integer()) {
      const auto n = v->get<std::int64_t>();
      if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) return static_cast<std::uint32_t>(n);
    }
    return fail(wrong(key, "an unsigned 32-bit integer"));
  }

 private:
  const json& object_;
  std::string_view command_;
};

constexpr std::string_view kKeys[] = {"provider", "task",  "prompt", "texts",   "sourceLanguage",
                                      "targetLanguage", "idea", "scenes", "seconds", "language"};

}  // namespace

Result<CompleteRequest> decode_complete_request(std::string_view object_json, std::string_view command) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  // Keys of the request object itself sit at depth 1; the last of two equal keys would
  // silently win in the parsed object, so duplicates are caught while parsing. Keys we do not
  // read are ignored, twice or not.
  json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (std::ranges::find(kKeys, key) != std::end(kKeys) && !seen.insert(key).second) duplicate = key;
    }
    return true;
  };
  const json object = json::parse(object_json, check, /*allow_exceptions=*/false);
  Reader r(object, command);
  if (object.is_discarded() || !object.is_object()) return fail(r.rejection("invalid JSON, expected a map"));
  if (duplicate) return fail(r.rejection("duplicate key `" + *duplicate + "`"));

  CompleteRequest req;
  auto provider = r.required_text("provider");
  if (!provider) return fail(provider.error());
  req.provider = std::move(*provider);
  auto task = r.required_text("task");
  if (!task) return fail(task.error());
  req.task = std::move(*task);

  auto read_text = [&](std::string_view key, std::optional<std::string>& out) -> Result<void> {
    auto v = r.text(key);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  };
  auto read_u32 = [&](std::string_view key, std::optional<std::uint32_t>& out) -> Result<void> {
    auto v = r.u32(key);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  };
  if (auto ok = read_text("prompt", req.prompt); !ok) return fail(ok.error());
  auto texts = r.texts("texts");
  if (!texts) return fail(texts.error());
  req.texts = std::move(*texts);
  if (auto ok = read_text("sourceLanguage", req.source_language); !ok) return fail(ok.error());
  if (auto ok = read_text("targetLanguage", req.target_language); !ok) return fail(ok.error());
  if (auto ok = read_text("idea", req.idea); !ok) return fail(ok.error());
  if (auto ok = read_u32("scenes", req.scenes); !ok) return fail(ok.error());
  if (auto ok = read_u32("seconds", req.seconds); !ok) return fail(ok.error());
  if (auto ok = read_text("language", req.language); !ok) return fail(ok.error());
  return req;
}

}  // namespace vexa::ai
