#include "ai_complete/provider_keys.hpp"

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace vexa::ai {
namespace {

using nlohmann::ordered_json;

std::string test_reply(const ProbeResult& r) {
  ordered_json out;
  out["ok"] = r.ok;
  out["code"] = r.code;
  return out.dump();
}

}  // namespace

ProbeResult probe_provider_models(const std::string& url, std::vector<http::Header> headers,
                                  std::chrono::milliseconds timeout) {
  auto out = http::perform({.method = "GET",
                            .url = url,
                            .headers = std::move(headers),
                            .timeout = timeout,
                            .body_mode = http::BodyMode::ignore});
  long status = 0;
  if (out) {
    status = out->status;
  } else if (out.error().kind == http::FailureKind::status) {
    status = out.error().status;
  } else {
    return {false, "network"};
  }
  if (status >= 200 && status <= 299) return {true, "ok"};
  if (status == 401 || status == 403) return {false, "unauthorized"};
  return {false, "failed"};
}

std::string ai_keys_status() {
  ordered_json providers = ordered_json::array();
  providers.push_back({{"id", LOCAL_PROVIDER}, {"requiresKey", false}, {"hasKey", false}});
  for (const auto& p : CLOUD_PROVIDERS) {
    providers.push_back({{"id", p.id}, {"requiresKey", true}, {"hasKey", provider_has_key(p.id)}});
  }
  ordered_json out;
  out["defaultProvider"] = LOCAL_PROVIDER;
  out["providers"] = std::move(providers);
  return out.dump();
}

Result<std::string> ai_keys_set(std::string_view provider, std::string_view key) {
  if (find_cloud_provider(provider) == nullptr) return fail("unknown_provider");
  const SecretString trimmed(unicode::trim_white_space(key));
  if (trimmed.empty()) return fail("empty");
  if (auto written = keychain_write(provider_key_user(provider), trimmed.view()); !written) {
    return fail(std::move(written.error()));
  }
  if (!provider_has_key(provider)) return fail("keychain:not_persisted");
  return std::string("null");
}

Result<std::string> ai_keys_delete(std::string_view provider) {
  if (find_cloud_provider(provider) == nullptr) return fail("unknown_provider");
  auto entry = provider_key_entry(provider);
  if (!entry) return fail(entry.error());
  auto removed = entry->delete_secret();
  if (!removed && removed.error().kind != KeychainFailureKind::no_entry) return fail(removed.error().text());
  return std::string("null");
}

Result<std::string> ai_keys_test(std::string_view provider, const ProviderHosts& hosts, const CallLimits& limits) {
  if (provider == LOCAL_PROVIDER) return test_reply({true, "local"});
  const CloudProvider* p = find_cloud_provider(provider);
  if (p == nullptr) return fail("unknown_provider");
  auto key = keychain_read(provider_key_user(provider));
  if (!key) return test_reply({false, "no_key"});
  return test_reply(probe_provider_models(models_url(*p, hosts), key_headers(*p, key->view()), limits.key_test));
}

}  // namespace vexa::ai
