#include "ai_complete/providers.hpp"

#include <nlohmann/json.hpp>

namespace vexa::ai {

const ProviderHosts& public_provider_hosts() {
  static const ProviderHosts hosts;
  return hosts;
}

const CloudProvider* find_cloud_provider(std::string_view id) {
  for (const auto& p : CLOUD_PROVIDERS) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::string chat_url(const CloudProvider& p, const ProviderHosts& hosts) {
  return hosts.*p.host + std::string(p.chat_path);
}

std::string models_url(const CloudProvider& p, const ProviderHosts& hosts) {
  return hosts.*p.host + std::string(p.models_path);
}

std::vector<http::Header> key_headers(const CloudProvider& p, std::string_view key) {
  std::vector<http::Header> headers;
  headers.reserve(2);
  switch (p.key_style) {
    case KeyStyle::bearer:
      headers.push_back(http::secret_header("Authorization", "Bearer ", key));
      break;
    case KeyStyle::goog_api_key:
      headers.push_back(http::secret_header("x-goog-api-key", "", key));
      break;
    case KeyStyle::anthropic:
      headers.push_back(http::secret_header("x-api-key", "", key));
      headers.emplace_back("anthropic-version", "2023-06-01");
      break;
  }
  return headers;
}

std::string chat_body(const CloudProvider& p, std::string_view prompt) {
  using nlohmann::json;
  const json user_message = {{"content", prompt}, {"role", "user"}};
  json body;
  switch (p.body_form) {
    case BodyForm::chat_completions:
      body = {{"messages", json::array({user_message})}, {"model", p.model}, {"temperature", 0}};
      break;
    case BodyForm::messages:
      body = {{"max_tokens", 2048}, {"messages", json::array({user_message})}, {"model", p.model}};
      break;
    case BodyForm::contents:
      body = {{"contents", json::array({{{"parts", json::array({{{"text", prompt}}})}, {"role", "user"}}})},
              {"generationConfig", {{"temperature", 0}}}};
      break;
  }
  return body.dump();
}

std::string provider_key_user(std::string_view id) { return "ai-provider:" + std::string(id); }

Result<KeychainEntry> provider_key_entry(std::string_view id) {
  auto entry = keychain_entry(provider_key_user(id));
  if (!entry) return fail(entry.error().text());
  return std::move(*entry);
}

bool provider_has_key(std::string_view id) { return keychain_read(provider_key_user(id)).has_value(); }

}  // namespace vexa::ai
