#pragma once
// The four key commands: status of every provider, set, delete and test of a cloud key.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ai_complete/provider_call.hpp"
#include "common/http_client.hpp"
#include "common/result.hpp"

namespace vexa::ai {

struct ProbeResult {
  bool ok = false;
  std::string code;
};

// GET with exactly these headers; the status decides, the body is never read.
ProbeResult probe_provider_models(const std::string& url, std::vector<http::Header> headers,
                                  std::chrono::milliseconds timeout = CallLimits{}.key_test);

// Each returns the command's reply as JSON text, or its error text.
std::string ai_keys_status();
Result<std::string> ai_keys_set(std::string_view provider, std::string_view key);
Result<std::string> ai_keys_delete(std::string_view provider);
Result<std::string> ai_keys_test(std::string_view provider, const ProviderHosts& hosts = public_provider_hosts(),
                                 const CallLimits& limits = {});

}  // namespace vexa::ai
