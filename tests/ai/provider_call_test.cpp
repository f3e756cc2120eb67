// call_provider against loopback peers standing in for every cloud provider and the local
// model server: the exact requests, reply extraction and every failure code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "ai_complete/provider_call.hpp"
#include "../support/test_files.hpp"
#include "../support/loopback_peer.hpp"
#include "raw_http_server.hpp"

namespace vexa::ai {
namespace {

using namespace std::chrono_literals;
using test::RawHttpServer;
using test::closed_port;
using test::http_reply;

constexpr std::string_view kPrompt = "Say \"hi\"\nnow ü";
constexpr std::string_view kPromptJson = R"(Say \"hi\"\nnow ü)";

void store_key(std::string_view id, std::string_view key) {
  auto entry = provider_key_entry(id);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->write_secret(key));
}

void drop_key(std::string_view id) {
  if (auto entry = provider_key_entry(id)) (void)entry->delete_secret();
}

std::string code_of(const std::expected<ProviderReply, AiCompleteResult>& r) {
  return r ? "ok:" + r->text : r.error().to_json();
}

class CloudCall : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& p : CLOUD_PROVIDERS) drop_key(p.id);
  }
};

TEST_F(CloudCall, EachProviderGetsItsExactRequest) {
  const std::string chat_reply = R"({"choices":[{"message":{"role":"assistant","content":"  hello  "}}]})";
  struct Case {
    std::string_view id;
    std::string path;
    std::string key_headers;
    std::string body;
    std::string reply;
    std::string text;
  } cases[] = {
      {"openai", "/v1/chat/completions", "Authorization: Bearer sk-openai",
       std::string(R"({"messages":[{"content":")") + std::string(kPromptJson) +
           R"(","role":"user"}],"model":"gpt-4o-mini","temperature":0})",
       chat_reply, "  hello  "},
      {"anthropic", "/v1/messages", "x-api-key: sk-anthropic\r\nanthropic-version: 2023-06-01",
       std::string(R"({"max_tokens":2048,"messages":[{"content":")") + std::string(kPromptJson) +
           R"(","role":"user"}],"model":"claude-3-5-haiku-latest"})",
       R"({"content":[{"type":"text","text":"from claude"}]})", "from claude"},
      {"gemini", "/v1beta/models/gemini-2.0-flash:generateContent", "x-goog-api-key: sk-gemini",
       std::string(R"({"contents":[{"parts":[{"text":")") + std::string(kPromptJson) +
           R"("}],"role":"user"}],"generationConfig":{"temperature":0}})",
       R"({"candidates":[{"content":{"parts":[{"text":"from gemini"}],"role":"model"}}]})", "from gemini"},
      {"xai", "/v1/chat/completions", "Authorization: Bearer sk-xai",
       std::string(R"({"messages":[{"content":")") + std::string(kPromptJson) +
           R"(","role":"user"}],"model":"grok-2-latest","temperature":0})",
       chat_reply, "  hello  "},
      {"mistral", "/v1/chat/completions", "Authorization: Bearer sk-mistral",
       std::string(R"({"messages":[{"content":")") + std::string(kPromptJson) +
           R"(","role":"user"}],"model":"mistral-small-latest","temperature":0})",
       chat_reply, "  hello  "},
      {"groq", "/openai/v1/chat/completions", "Authorization: Bearer sk-groq",
       std::string(R"({"messages":[{"content":")") + std::string(kPromptJson) +
           R"(","role":"user"}],"model":"llama-3.1-8b-instant","temperature":0})",
       chat_reply, "  hello  "},
      {"openrouter", "/api/v1/chat/completions", "Authorization: Bearer sk-openrouter",
       std::string(R"({"messages":[{"content":")") + std::string(kPromptJson) +
           R"(","role":"user"}],"model":"openai/gpt-4o-mini","temperature":0})",
       chat_reply, "  hello  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    RawHttpServer server(http_reply(200, c.reply));
    store_key(c.id, "sk-" + std::string(c.id));
    auto reply = call_provider(c.id, kPrompt, ProviderHosts::all_at(server.url()));
    ASSERT_TRUE(reply) << reply.error().to_json();
    EXPECT_EQ(reply->text, c.text);
    EXPECT_EQ(reply->model, find_cloud_provider(c.id)->model);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) + "\r\n" + c.key_headers +
                                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
  }
}

TEST_F(CloudCall, AnswersAndStatusesToCodes) {
  store_key("openai", "sk");
  struct Case {
    std::string reply;
    std::string_view expected;
  } cases[] = {
      {http_reply(401, "{}"), R"({"ok":false,"code":"unauthorized"})"},
      {http_reply(403, "{}"), R"({"ok":false,"code":"unauthorized"})"},
      {http_reply(404, "{}"), R"({"ok":false,"code":"failed"})"},
      {http_reply(429, "{}"), R"({"ok":false,"code":"failed"})"},
      {http_reply(500, "{}"), R"({"ok":false,"code":"failed"})"},
      {http_reply(302, ""), R"({"ok":false,"code":"failed"})"},
      {http_reply(204, ""), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, "not json"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":[{"message":{"content":"x"}}]} trailing)"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, "{\"choices\":[{\"message\":{\"content\":\"\xff\"}}]}"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":[]})"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":{"0":{"message":{"content":"x"}}}})"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":[{"message":{"content":" \n\t\u3000"}}]})"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":[{"message":{"content":42}}]})"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":[{"message":"x"}]})"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"([1])"), R"({"ok":false,"code":"failed"})"},
      {http_reply(200, R"({"choices":[{"message":{"content":"fine"}}]})"), "ok:fine"},
  };
  for (const auto& c : cases) {
    RawHttpServer server(c.reply);
    EXPECT_EQ(code_of(call_provider("openai", "p", ProviderHosts::all_at(server.url()))), c.expected) << c.reply;
  }
}

TEST_F(CloudCall, TransportFailuresAreNetwork) {
  store_key("anthropic", "sk");
  const auto nowhere = ProviderHosts::all_at("http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(code_of(call_provider("anthropic", "p", nowhere)), R"({"ok":false,"code":"network"})");

  // The server never answers: only the limit can end the call.
  RawHttpServer silent("", RawHttpServer::Mode::silent);
  EXPECT_EQ(code_of(call_provider("anthropic", "p", ProviderHosts::all_at(silent.url()), {.chat = 300ms})),
            R"({"ok":false,"code":"network"})");
}

// Once a status has arrived the provider did answer: the status decides, and a good status
// whose body is cut off or outlasts the time limit is an unreadable body.
TEST_F(CloudCall, AnswersCutShortAreClassifiedByStatus) {
  store_key("anthropic", "sk");
  struct Case {
    std::string head;
    RawHttpServer::Mode mode;
    std::string_view expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"content\":", RawHttpServer::Mode::headers_then_stall,
       R"({"ok":false,"code":"failed"})"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"content\":", RawHttpServer::Mode::answer,
       R"({"ok":false,"code":"failed"})"},
      {"HTTP/1.1 401 X\r\nContent-Length: 500\r\n\r\n{", RawHttpServer::Mode::headers_then_stall,
       R"({"ok":false,"code":"unauthorized"})"},
      {"HTTP/1.1 403 X\r\nContent-Length: 500\r\n\r\n{", RawHttpServer::Mode::answer,
       R"({"ok":false,"code":"unauthorized"})"},
      {"HTTP/1.1 500 X\r\nContent-Length: 500\r\n\r\n{", RawHttpServer::Mode::headers_then_stall,
       R"({"ok":false,"code":"failed"})"},
  };
  // The limit is the time the head has to arrive over loopback, however busy the machine.
  for (const auto& c : cases) {
    RawHttpServer server(c.head, c.mode);
    EXPECT_EQ(code_of(call_provider("anthropic", "p", ProviderHosts::all_at(server.url()), {.chat = 3s})), c.expected)
        << c.head;
  }
}

// The body of a refused answer is never read: a provider that sends a refusal head and then
// holds the connection open answers at once. The limits are a day: a call that read the body
// would not come back.
TEST_F(CloudCall, RefusedAnswerBodiesAreNeverRead) {
  const CallLimits patient{.local_model_list = 24h, .chat = 24h};
  store_key("anthropic", "sk");
  const std::pair<std::string, std::string_view> cases[] = {
      {"HTTP/1.1 401 X\r\nContent-Length: 500\r\n\r\n{", R"({"ok":false,"code":"unauthorized"})"},
      {"HTTP/1.1 503 X\r\nContent-Length: 500\r\n\r\n{", R"({"ok":false,"code":"failed"})"},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 500\r\n\r\n{",
       R"({"ok":false,"code":"failed"})"},
  };
  for (const auto& [head, expected] : cases) {
    RawHttpServer server(head, RawHttpServer::Mode::headers_then_stall);
    EXPECT_EQ(code_of(call_provider("anthropic", "p", ProviderHosts::all_at(server.url()), patient)), expected);
  }
  RawHttpServer local("HTTP/1.1 500 X\r\nContent-Length: 500\r\n\r\n{", RawHttpServer::Mode::headers_then_stall);
  test::ScopedEnv url("VEXA_OLLAMA_URL", local.url());
  EXPECT_EQ(code_of(call_provider("local", "p", {}, patient)), R"({"ok":false,"code":"local_unavailable"})");
}

TEST_F(CloudCall, NoKeyOrUnknownIdSendsNothing) {
  RawHttpServer server(http_reply(200, "{}"));
  const auto hosts = ProviderHosts::all_at(server.url());
  EXPECT_EQ(code_of(call_provider("gemini", "p", hosts)), R"({"ok":false,"code":"no_key"})");
  store_key("gemini", "");
  EXPECT_EQ(code_of(call_provider("gemini", "p", hosts)), R"({"ok":false,"code":"no_key"})");
  store_key("openai", "sk");
  for (auto id : {"OpenAI", " openai", "openai ", "", "ollama"}) {
    EXPECT_EQ(code_of(call_provider(id, "p", hosts)), R"({"ok":false,"code":"unknown_provider"})") << id;
  }
  EXPECT_TRUE(server.requests().empty());
}

// The local model server: one peer answers both requests with a reply that serves as model
// list and as chat answer, so both requests are seen byte for byte.
class LocalCall : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("VEXA_OLLAMA_URL"); }
  void TearDown() override { ::unsetenv("VEXA_OLLAMA_URL"); }
  static void point_at(const std::string& url) { ::setenv("VEXA_OLLAMA_URL", url.c_str(), 1); }
};

TEST_F(LocalCall, ListsModelsThenChats) {
  RawHttpServer server(http_reply(
      200, R"({"models":[{"name":"gemma2:2b"},{"name":"llama3.2"},{"name":"Qwen2.5:7b"}],"message":{"role":"assistant","content":"  hi there \n"}})"));
  point_at("  " + server.url() + "//  ");
  auto reply = call_provider("local", kPrompt);
  ASSERT_TRUE(reply) << reply.error().to_json();
  EXPECT_EQ(reply->text, "hi there");
  EXPECT_EQ(reply->model, "Qwen2.5:7b");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(requests[0], "GET /api/tags HTTP/1.1\r\n" + host + "\r\n\r\n");
  const std::string body = std::string(R"({"messages":[{"content":")") + std::string(kPromptJson) +
                           R"(","role":"user"}],"model":"Qwen2.5:7b","options":{"temperature":0},"stream":false,"think":false})";
  EXPECT_EQ(requests[1], "POST /api/chat HTTP/1.1\r\n" + host + "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(LocalCall, FailureCodes) {
  struct Case {
    std::string reply;
    std::string_view expected;
    std::size_t requests;
  } cases[] = {
      {http_reply(500, R"({"models":[{"name":"a"}]})"), R"({"ok":false,"code":"local_unavailable"})", 1},
      {http_reply(404, ""), R"({"ok":false,"code":"local_unavailable"})", 1},
      {http_reply(200, "<html>"), R"({"ok":false,"code":"local_unavailable"})", 1},
      {http_reply(200, R"({"models":[]})"), R"({"ok":false,"code":"local_unavailable"})", 1},
      {http_reply(200, R"({"models":[{"model":"a"},{"name":""},{"name":7}]})"), R"({"ok":false,"code":"local_unavailable"})", 1},
      {http_reply(200, R"({"models":{"name":"a"}})"), R"({"ok":false,"code":"local_unavailable"})", 1},
      {http_reply(200, "{\"models\":[{\"name\":\"a\"}],\"x\":\"\xc3\"}"), R"({"ok":false,"code":"local_unavailable"})", 1},
      // The model list parses; the same body is then a chat answer without usable content.
      {http_reply(200, R"({"models":[{"name":"a"}]})"), R"({"ok":false,"code":"failed"})", 2},
      {http_reply(200, R"({"models":[{"name":"a"}],"message":{"content":"   "}})"), R"({"ok":false,"code":"failed"})", 2},
      {http_reply(200, R"({"models":[{"name":"a"}],"message":{"content":["x"]}})"), R"({"ok":false,"code":"failed"})", 2},
      {http_reply(200, R"({"models":[{"name":"a"},{"bad":1}],"message":{"content":"ok"}})"), "ok:ok", 2},
  };
  for (const auto& c : cases) {
    RawHttpServer server(c.reply);
    point_at(server.url());
    EXPECT_EQ(code_of(call_provider("local", "p")), c.expected) << c.reply;
    EXPECT_EQ(server.requests().size(), c.requests) << c.reply;
  }
}

// cpp-httplib routes answer the list and the chat differently.
TEST_F(LocalCall, ChatFailuresAfterAGoodList) {
  struct Case {
    int status;
    std::string body;
    std::string_view expected;
  } cases[] = {
      {500, R"({"message":{"content":"x"}})", R"({"ok":false,"code":"local_unavailable"})"},
      {200, "not json", R"({"ok":false,"code":"failed"})"},
      {200, R"({"message":{"content":"x"}} extra)", R"({"ok":false,"code":"failed"})"},
      {200, R"({"message":{"content":" fine "}})", "ok:fine"},
  };
  for (const auto& c : cases) {
    test::LoopbackPeer peer;
    peer.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"phi3"}]})", "application/json");
    });
    peer.server.Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    peer.start();
    point_at(peer.url("/"));
    EXPECT_EQ(code_of(call_provider("local", "p")), c.expected) << c.body;
  }
}

TEST_F(LocalCall, UnreachableServer) {
  point_at("http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(code_of(call_provider("local", "p")), R"({"ok":false,"code":"local_unavailable"})");

  // The server never answers: only the limit can end the call.
  RawHttpServer silent("", RawHttpServer::Mode::silent);
  point_at(silent.url());
  EXPECT_EQ(code_of(call_provider("local", "p", public_provider_hosts(), {.local_model_list = 300ms})),
            R"({"ok":false,"code":"local_unavailable"})");
}

TEST_F(LocalCall, BaseAddress) {
  EXPECT_EQ(ollama_base_url(), "http://127.0.0.1:11434");
  struct Case {
    const char* env;
    std::string_view base;
  } cases[] = {
      {"http://h:1/", "http://h:1"},          {"  http://h:1///\n", "http://h:1"},
      {"   ", "http://127.0.0.1:11434"},      {"/", "http://127.0.0.1:11434"},
      {"", "http://127.0.0.1:11434"},         {"http://h:1/base/", "http://h:1/base"},
      {"\xff", "http://127.0.0.1:11434"},
  };
  for (const auto& c : cases) {
    point_at(c.env);
    EXPECT_EQ(ollama_base_url(), c.base) << c.env;
  }
}

TEST(LocalModel, Choice) {
  struct Case {
    std::vector<std::string> names;
    std::string chosen;
  } cases[] = {
      {{"gemma2:2b", "llama3.2", "qwen2.5:7b"}, "qwen2.5:7b"},
      {{"qwen2.5", "Qwen3:8b"}, "Qwen3:8b"},
      {{"phi3", "deepseek-r1"}, "phi3"},
      {{"LLAMA-2", "Mistral-7B"}, "LLAMA-2"},
      {{"mistral", "llama-3", "LLaMA3-instruct"}, "LLaMA3-instruct"},
      {{"Gemma-2", "QWEN-2"}, "QWEN-2"},
      {{"x"}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_local_model(c.names), c.chosen);

  EXPECT_EQ(local_model_names(nlohmann::json::parse(
                R"({"models":[{"name":"a"},{"name":""},{"size":1},"str",{"name":null},{"name":"b"}]})")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(local_model_names(nlohmann::json::parse(R"([{"name":"a"}])")).empty());
}

}  // namespace
}  // namespace vexa::ai
