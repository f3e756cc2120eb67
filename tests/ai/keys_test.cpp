// The key commands through the dispatcher, against a real secret service and loopback peers
// standing in for the providers' model lists.
#include <gtest/gtest.h>

#include <chrono>

#include "ai_complete/provider_keys.hpp"
#include "dispatch_helpers.hpp"
#include "raw_http_server.hpp"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::ok;
using test::rejected;
using test::run;
using test::RawHttpServer;
using test::http_reply;

constexpr std::string_view kFreshStatus =
    R"({"defaultProvider":"local","providers":[{"id":"local","requiresKey":false,"hasKey":false},)"
    R"({"id":"openai","requiresKey":true,"hasKey":false},{"id":"anthropic","requiresKey":true,"hasKey":false},)"
    R"({"id":"gemini","requiresKey":true,"hasKey":false},{"id":"xai","requiresKey":true,"hasKey":false},)"
    R"({"id":"mistral","requiresKey":true,"hasKey":false},{"id":"groq","requiresKey":true,"hasKey":false},)"
    R"({"id":"openrouter","requiresKey":true,"hasKey":false}]})";

std::string stored(std::string_view provider) {
  auto entry = ai::provider_key_entry(provider);
  if (!entry) return "<" + entry.error() + ">";
  auto secret = entry->read_secret();
  return secret ? std::string(secret->view()) : "<" + secret.error().text() + ">";
}

std::string set(std::string_view provider, std::string_view key_json) {
  return "{\"provider\":\"" + std::string(provider) + "\",\"key\":" + std::string(key_json) + "}";
}

class AiKeys : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& p : ai::CLOUD_PROVIDERS) ok(run("ai_keys_delete", "{\"provider\":\"" + std::string(p.id) + "\"}"));
  }
};

TEST_F(AiKeys, SetStatusDelete) {
  EXPECT_EQ(ok(run("ai_keys_status", "{}")), kFreshStatus);

  EXPECT_EQ(ok(run("ai_keys_set", set("mistral", R"("  sk-mistral \t ")"))), "null");
  EXPECT_EQ(stored("mistral"), "sk-mistral");
  std::string expected(kFreshStatus);
  const std::string off = R"({"id":"mistral","requiresKey":true,"hasKey":false})";
  expected.replace(expected.find(off), off.size(), R"({"id":"mistral","requiresKey":true,"hasKey":true})");
  EXPECT_EQ(ok(run("ai_keys_status", "{}")), expected);

  EXPECT_EQ(ok(run("ai_keys_set", set("mistral", R"("second")"))), "null");
  EXPECT_EQ(stored("mistral"), "second");

  EXPECT_EQ(ok(run("ai_keys_delete", R"({"provider":"mistral"})")), "null");
  EXPECT_EQ(ok(run("ai_keys_delete", R"({"provider":"mistral"})")), "null");
  EXPECT_EQ(ok(run("ai_keys_status", "{}")), kFreshStatus);
}

TEST_F(AiKeys, SetRefusals) {
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {set("openai", R"("   ")"), "empty"},
      {set("openai", R"("\u2003\n")"), "empty"},            // Unicode white space only
      {set("local", R"("sk")"), "unknown_provider"},
      {set("OpenAI", R"("   ")"), "unknown_provider"},      // provider is checked before the key
      {set(" openai", R"("sk")"), "unknown_provider"},
      {R"({"provider":"openai"})", "invalid args `key` for command `ai_keys_set`: command ai_keys_set missing required key key"},
      {R"({"provider":1,"key":"x"})", "invalid args `provider` for command `ai_keys_set`: invalid type: a number, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(run("ai_keys_set", c.args)), c.error) << c.args;
  EXPECT_EQ(rejected(run("ai_keys_delete", R"({"provider":"local"})")), "unknown_provider");
  EXPECT_EQ(rejected(run("ai_keys_delete", R"({"provider":"Groq"})")), "unknown_provider");
  EXPECT_EQ(ok(run("ai_keys_status", "{}")), kFreshStatus);
}

TEST_F(AiKeys, KeyLengthLimitInUtf16Units) {
  ASSERT_EQ(ok(run("ai_keys_set", set("groq", R"("previous")"))), "null");
  const std::string fits = test::repeat("😀", 639) + "ab";       // 1,280 units
  const std::string too_long = test::repeat("😀", 640) + "a";    // 1,281 units
  EXPECT_EQ(ok(run("ai_keys_set", set("groq", "\"" + fits + "\""))), "null");
  EXPECT_EQ(stored("groq"), fits);
  const std::string error = rejected(run("ai_keys_set", set("groq", "\"" + too_long + "\"")));
  EXPECT_TRUE(error.starts_with("keychain:")) << error;
  EXPECT_EQ(stored("groq"), fits);
  // Spaces around a key at the limit are trimmed before the length is counted.
  EXPECT_EQ(ok(run("ai_keys_set", set("groq", "\"  " + std::string(1280, 'k') + "  \""))), "null");
}

TEST_F(AiKeys, EmptyStoredTextCountsAsNoKey) {
  auto entry = ai::provider_key_entry("gemini");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->write_secret(""));
  EXPECT_FALSE(ai::provider_has_key("gemini"));
  EXPECT_EQ(ok(run("ai_keys_status", "{}")), kFreshStatus);
  EXPECT_EQ(ok(run("ai_keys_test", R"({"provider":"gemini"})")), R"({"ok":false,"code":"no_key"})");
}

TEST_F(AiKeys, TestWithoutAKeyOrForLocal) {
  RawHttpServer server(http_reply(200, "{}"));
  const auto hosts = ai::ProviderHosts::all_at(server.url());
  EXPECT_EQ(ok(run("ai_keys_test", R"({"provider":"local"})", &hosts)), R"({"ok":true,"code":"local"})");
  for (const auto& p : ai::CLOUD_PROVIDERS) {
    EXPECT_EQ(ok(run("ai_keys_test", "{\"provider\":\"" + std::string(p.id) + "\"}", &hosts)),
              R"({"ok":false,"code":"no_key"})");
  }
  EXPECT_TRUE(server.requests().empty());
  for (auto bad : {"Local", "openai ", "OPENAI", ""}) {
    EXPECT_EQ(rejected(run("ai_keys_test", "{\"provider\":\"" + std::string(bad) + "\"}", &hosts)),
              "unknown_provider");
  }
}

// Each provider's model list gets exactly its key headers, the key as stored.
TEST_F(AiKeys, ProbeSendsEachProvidersKeyHeaders) {
  struct Case {
    std::string_view id;
    std::string path;
    std::string headers;
  } cases[] = {
      {"openai", "/v1/models", "Authorization: Bearer key-openai"},
      {"anthropic", "/v1/models", "x-api-key: key-anthropic\r\nanthropic-version: 2023-06-01"},
      {"gemini", "/v1beta/models", "x-goog-api-key: key-gemini"},
      {"xai", "/v1/models", "Authorization: Bearer key-xai"},
      {"mistral", "/v1/models", "Authorization: Bearer key-mistral"},
      {"groq", "/openai/v1/models", "Authorization: Bearer key-groq"},
      {"openrouter", "/api/v1/models", "Authorization: Bearer key-openrouter"},
  };
  for (const auto& c : cases) {
    RawHttpServer server(http_reply(200, R"({"data":[]})"));
    const auto hosts = ai::ProviderHosts::all_at(server.url());
    const std::string id(c.id);
    ASSERT_EQ(ok(run("ai_keys_set", set(id, "\"key-" + id + "\""))), "null");
    EXPECT_EQ(ok(run("ai_keys_test", "{\"provider\":\"" + id + "\"}", &hosts)), R"({"ok":true,"code":"ok"})");
    ASSERT_EQ(server.requests().size(), 1u) << id;
    EXPECT_EQ(server.requests()[0], "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) + "\r\n" + c.headers + "\r\n\r\n");
  }
}

TEST_F(AiKeys, ProbeStatusClasses) {
  ASSERT_EQ(ok(run("ai_keys_set", set("xai", R"("k")"))), "null");
  struct Case {
    int status;
    std::string_view reply;
  } cases[] = {
      {200, R"({"ok":true,"code":"ok"})"},           {204, R"({"ok":true,"code":"ok"})"},
      {401, R"({"ok":false,"code":"unauthorized"})"}, {403, R"({"ok":false,"code":"unauthorized"})"},
      {404, R"({"ok":false,"code":"failed"})"},       {429, R"({"ok":false,"code":"failed"})"},
      {500, R"({"ok":false,"code":"failed"})"},       {301, R"({"ok":false,"code":"failed"})"},
  };
  for (const auto& c : cases) {
    RawHttpServer server(http_reply(c.status, c.status == 204 ? "" : "whatever"));
    const auto hosts = ai::ProviderHosts::all_at(server.url());
    EXPECT_EQ(ok(run("ai_keys_test", R"({"provider":"xai"})", &hosts)), c.reply) << c.status;
  }
}

TEST_F(AiKeys, ProbeNetworkFailures) {
  ASSERT_EQ(ok(run("ai_keys_set", set("openrouter", R"("k")"))), "null");
  const auto nowhere = ai::ProviderHosts::all_at("http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(ok(run("ai_keys_test", R"({"provider":"openrouter"})", &nowhere)), R"({"ok":false,"code":"network"})");

  // The server never answers: only the limit can end the probe.
  RawHttpServer silent("", RawHttpServer::Mode::silent);
  auto reply = ai::ai_keys_test("openrouter", ai::ProviderHosts::all_at(silent.url()), {.key_test = 300ms});
  EXPECT_EQ(ok(reply), R"({"ok":false,"code":"network"})");

  // The probe decides on the status alone: a body that never finishes does not hold it up (a
  // probe that waited for it would fail at its limit).
  RawHttpServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{", RawHttpServer::Mode::headers_then_stall);
  EXPECT_EQ(ok(ai::ai_keys_test("openrouter", ai::ProviderHosts::all_at(stalls.url()), {.key_test = 60s})),
            R"({"ok":true,"code":"ok"})");
}

// A completion through a cloud provider: the key set by the page reaches the provider's host
// from the shell's host table, and the table's model is reported.
TEST_F(AiKeys, CompletionThroughACloudProvider) {
  RawHttpServer server(http_reply(200, R"({"choices":[{"message":{"content":"```json\n[\" hola \"]\n```"}}]})"));
  const auto hosts = ai::ProviderHosts::all_at(server.url());
  const std::string request = R"({"request":{"provider":" openai ","task":"translate","texts":["hello"],"targetLanguage":"es"}})";
  EXPECT_EQ(ok(run("ai_complete", request, &hosts)), R"({"ok":false,"code":"no_key"})");
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(ok(run("ai_keys_set", set("openai", R"(" sk-live ")"))), "null");
  EXPECT_EQ(ok(run("ai_complete", request, &hosts)), R"({"ok":true,"code":"ok","texts":["hola"],"model":"gpt-4o-mini"})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("\r\nAuthorization: Bearer sk-live\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vexa
