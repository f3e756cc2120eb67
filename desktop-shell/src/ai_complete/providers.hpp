#pragma once
// The provider table: the local model server and the seven cloud providers, their request
// paths, key headers, body forms and fixed models.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ai_complete/keychain.hpp"
#include "common/http_client.hpp"
#include "common/result.hpp"

namespace vexa::ai {

inline constexpr std::string_view LOCAL_PROVIDER = "local";

// Base addresses of the cloud providers' API hosts. Tests point them at loopback servers.
struct ProviderHosts {
  std::string openai = "https://api.openai.com";
  std::string anthropic = "https://api.anthropic.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string xai = "https://api.x.ai";
  std::string mistral = "https://api.mistral.ai";
  std::string groq = "https://api.groq.com";
  std::string openrouter = "https://openrouter.ai";

  static ProviderHosts all_at(const std::string& base) {
    return {base, base, base, base, base, base, base};
  }
};

const ProviderHosts& public_provider_hosts();

enum class KeyStyle { bearer, goog_api_key, anthropic };
enum class BodyForm { chat_completions, messages, contents };

struct CloudProvider {
  std::string_view id;
  std::string_view chat_path;
  std::string_view models_path;
  KeyStyle key_style;
  BodyForm body_form;
  std::string_view model;
  std::string ProviderHosts::*host;
};

inline constexpr std::array<CloudProvider, 7> CLOUD_PROVIDERS = {{
    {"openai", "/v1/chat/completions", "/v1/models", KeyStyle::bearer, BodyForm::chat_completions,
     "gpt-4o-mini", &ProviderHosts::openai},
    {"anthropic", "/v1/messages", "/v1/models", KeyStyle::anthropic, BodyForm::messages,
     "claude-3-5-haiku-latest", &ProviderHosts::anthropic},
    {"gemini", "/v1beta/models/gemini-2.0-flash:generateContent", "/v1beta/models", KeyStyle::goog_api_key,
     BodyForm::contents, "gemini-2.0-flash", &ProviderHosts::gemini},
    {"xai", "/v1/chat/completions", "/v1/models", KeyStyle::bearer, BodyForm::chat_completions, "grok-2-latest",
     &ProviderHosts::xai},
    {"mistral", "/v1/chat/completions", "/v1/models", KeyStyle::bearer, BodyForm::chat_completions,
     "mistral-small-latest", &ProviderHosts::mistral},
    {"groq", "/openai/v1/chat/completions", "/openai/v1/models", KeyStyle::bearer, BodyForm::chat_completions,
     "llama-3.1-8b-instant", &ProviderHosts::groq},
    {"openrouter", "/api/v1/chat/completions", "/api/v1/models", KeyStyle::bearer, BodyForm::chat_completions,
     "openai/gpt-4o-mini", &ProviderHosts::openrouter},
}};

// Exact, case-sensitive match; null when the id is not a cloud provider.
const CloudProvider* find_cloud_provider(std::string_view id);

std::string chat_url(const CloudProvider& p, const ProviderHosts& hosts);
std::string models_url(const CloudProvider& p, const ProviderHosts& hosts);

// The key header(s) of the provider, the key sent as stored.
std::vector<http::Header> key_headers(const CloudProvider& p, std::string_view key);

// The request body of a chat, compact with sorted keys.
std::string chat_body(const CloudProvider& p, std::string_view prompt);

// The credential user name "ai-provider:<id>".
std::string provider_key_user(std::string_view id);
// The credential entry of provider_key_user; a failure comes back as its "keychain:" text.
Result<KeychainEntry> provider_key_entry(std::string_view id);
// True only when a non-empty key reads back; every failure is false.
bool provider_has_key(std::string_view id);

}  // namespace vexa::ai
