#include "ai_complete/provider_call.hpp"

#include <array>

#include "common/unicode.hpp"
#include "lib/engine_text.hpp"

namespace vexa::ai {
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultOllama = "http://127.0.0.1:11434";
// Model answers are small; a larger body is treated as unreadable rather than held in memory.
constexpr std::size_t kMaxReplyBytes = 32u << 20;

bool success(long status) { return status >= 200 && status <= 299; }

// A body that is valid UTF-8 text and parses as exactly one JSON value.
std::optional<json> parse_json(const std::string& body) {
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// `value[key]` when value is an object holding key; `value[index]` when it is an array long enough.
const json* member(const json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}
const json* element(const json* value, std::size_t index) {
  if (value == nullptr || !value->is_array() || index >= value->size()) return nullptr;
  return &(*value)[index];
}

std::expected<ProviderReply, AiCompleteResult> call_local(std::string_view prompt, const CallLimits& limits) {
  const std::string base_url = ollama_base_url();
  auto tags = http::perform({.method = "GET",
                             .url = base_url + "/api/tags",
                             .timeout = limits.local_model_list,
                             .body_mode = http::BodyMode::read_if_success,
                             .max_body_bytes = kMaxReplyBytes});
  if (!tags || !success(tags->status) || !unicode::is_valid_utf8(tags->body)) {
    return std::unexpected(ai_error("local_unavailable"));
  }
  auto list = parse_json(tags->body);
  if (!list) return std::unexpected(ai_error("local_unavailable"));
  const auto names = local_model_names(*list);
  if (names.empty()) return std::unexpected(ai_error("local_unavailable"));
  std::string model = choose_local_model(names);

  const json body = {{"messages", json::array({{{"content", prompt}, {"role", "user"}}})},
                     {"model", model},
                     {"options", {{"temperature", 0}}},
                     {"stream", false},
                     {"think", false}};
  auto chat = http::perform({.method = "POST",
                             .url = base_url + "/api/chat",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = body.dump(),
                             .timeout = limits.chat,
                             .body_mode = http::BodyMode::read_if_success,
                             .max_body_bytes = kMaxReplyBytes});
  if (!chat || !success(chat->status) || !unicode::is_valid_utf8(chat->body)) {
    return std::unexpected(ai_error("local_unavailable"));
  }
  auto answer = parse_json(chat->body);
  if (!answer) return std::unexpected(ai_error("failed"));
  auto text = extract_reply_text(LOCAL_PROVIDER, *answer);
  if (!text) return std::unexpected(ai_error("failed"));
  return ProviderReply{std::move(*text), std::move(model)};
}

std::expected<ProviderReply, AiCompleteResult> call_cloud(const CloudProvider& p, std::string_view prompt,
                                                         const ProviderHosts& hosts, const CallLimits& limits) {
  auto key = keychain_read(provider_key_user(p.id));
  if (!key) return std::unexpected(ai_error("no_key"));

  auto headers = key_headers(p, key->view());
  headers.emplace_back("Content-Type", "application/json");
  auto out = http::perform({.method = "POST",
                            .url = chat_url(p, hosts),
                            .headers = std::move(headers),
                            .body = chat_body(p, prompt),
                            .timeout = limits.chat,
                            .body_mode = http::BodyMode::read_if_success,
                            .max_body_bytes = kMaxReplyBytes});
  if (!out) {
    const auto& f = out.error();
    // No final status at all: the provider never answered.
    if (f.status < 200) return std::unexpected(ai_error("network"));
    // The status decides before the body: a refused status stays refused even when its body was cut
    // off, and a good status whose body could not be read (cut off, timed out, too large) is unreadable.
    return std::unexpected(ai_error(f.status == 401 || f.status == 403 ? "unauthorized" : "failed"));
  }
  if (!success(out->status)) return std::unexpected(ai_error("failed"));
  if (!unicode::is_valid_utf8(out->body)) return std::unexpected(ai_error("failed"));
  auto answer = parse_json(out->body);
  if (!answer) return std::unexpected(ai_error("failed"));
  auto text = extract_reply_text(p.id, *answer);
  if (!text) return std::unexpected(ai_error("failed"));
  return ProviderReply{std::move(*text), std::string(p.model)};
}

}  // namespace

std::expected<ProviderReply, AiCompleteResult> call_provider(std::string_view id, std::string_view prompt,
                                                            const ProviderHosts& hosts, const CallLimits& limits) {
  if (id == LOCAL_PROVIDER) return call_local(prompt, limits);
  const CloudProvider* p = find_cloud_provider(id);
  if (p == nullptr) return std::unexpected(ai_error("unknown_provider"));
  return call_cloud(*p, prompt, hosts, limits);
}

std::string ollama_base_url() {
  const auto raw = env_text("VEXA_OLLAMA_URL");
  if (!raw) return std::string(kDefaultOllama);
  std::string_view base = unicode::trim_white_space(*raw);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base.empty() ? std::string(kDefaultOllama) : std::string(base);
}

std::vector<std::string> local_model_names(const json& tags) {
  std::vector<std::string> names;
  const json* models = member(&tags, "models");
  if (models == nullptr || !models->is_array()) return names;
  for (const auto& m : *models) {
    const json* name = member(&m, "name");
    if (name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty()) {
      names.push_back(name->get<std::string>());
    }
  }
  return names;
}

std::string choose_local_model(const std::vector<std::string>& names) {
  static constexpr std::array<std::string_view, 6> kPreferred = {"qwen3", "qwen", "llama3", "llama", "mistral", "gemma"};
  if (names.empty()) return {};
  std::vector<std::string> lowered;
  lowered.reserve(names.size());
  for (const auto& n : names) lowered.push_back(unicode::to_lower(n));
  for (auto word : kPreferred) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (lowered[i].find(word) != std::string::npos) return names[i];
    }
  }
  return names.front();
}

std::optional<std::string> extract_reply_text(std::string_view id, const json& answer) {
  const json* text = nullptr;
  if (id == LOCAL_PROVIDER) {
    text = member(member(&answer, "message"), "content");
  } else if (id == "anthropic") {
    text = member(element(member(&answer, "content"), 0), "text");
  } else if (id == "gemini") {
    text = member(element(member(member(element(member(&answer, "candidates"), 0), "content"), "parts"), 0), "text");
  } else if (find_cloud_provider(id) != nullptr) {
    text = member(member(element(member(&answer, "choices"), 0), "message"), "content");
  }
  if (text == nullptr || !text->is_string()) return std::nullopt;
  const auto& s = text->get_ref<const std::string&>();
  const std::string_view trimmed = unicode::trim_white_space(s);
  if (trimmed.empty()) return std::nullopt;
  if (id == LOCAL_PROVIDER) return std::string(trimmed);
  return s;
}

}  // namespace vexa::ai
