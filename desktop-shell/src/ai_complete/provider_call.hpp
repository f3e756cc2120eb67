#pragma once
// call_provider: sends one prompt to the local model server or a cloud provider and brings
// back the reply text with the model that produced it, or a finished ai_error reply.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_complete/complete_result.hpp"
#include "ai_complete/providers.hpp"

namespace vexa::ai {

// Each limit covers the whole exchange, reply body included.
struct CallLimits {
  std::chrono::milliseconds local_model_list{5'000};
  std::chrono::milliseconds chat{180'000};
  std::chrono::milliseconds key_test{12'000};
};

struct ProviderReply {
  std::string text;
  std::string model;
};

std::expected<ProviderReply, AiCompleteResult> call_provider(std::string_view id, std::string_view prompt,
                                                            const ProviderHosts& hosts = public_provider_hosts(),
                                                            const CallLimits& limits = {});

// VEXA_OLLAMA_URL trimmed and without trailing "/", else "http://127.0.0.1:11434".
std::string ollama_base_url();
// Names of the server's model list, in its order, skipping entries without a non-empty name.
std::vector<std::string> local_model_names(const nlohmann::json& tags);
// Prefers the families qwen3, qwen, llama3, llama, mistral, gemma; else the first name.
std::string choose_local_model(const std::vector<std::string>& names);
std::optional<std::string> extract_reply_text(std::string_view id, const nlohmann::json& answer);

}  // namespace vexa::ai
