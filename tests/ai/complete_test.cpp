// ai_complete through the dispatcher, with a loopback local model server answering from a
// table of model answers. The local provider needs no key, so no secret service is involved.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "../support/test_files.hpp"
#include "dispatch_helpers.hpp"
#include "raw_http_server.hpp"

namespace vexa {
namespace {

using nlohmann::json;
using test::ok;
using test::rejected;
using test::run;
using test::RawHttpServer;
using test::http_reply;

// One peer plays the local model server: its reply is both the model list and the chat answer.
class Model {
 public:
  explicit Model(const std::string& answer)
      : server_(http_reply(200, json{{"models", {{{"name", "qwen3:4b"}}}}, {"message", {{"content", answer}}}}.dump())) {}

  std::size_t chats() const { return server_.requests().size() / 2; }
  // The prompt the model received.
  std::string prompt() const {
    auto requests = server_.requests();
    if (requests.size() != 2) return "<no chat>";
    return json::parse(RawHttpServer::body(requests[1]))["messages"][0]["content"].get<std::string>();
  }

 private:
  RawHttpServer server_;
  test::ScopedEnv url_{"VEXA_OLLAMA_URL", server_.url()};
};

std::string complete(const json& request) { return ok(run("ai_complete", json{{"request", request}}.dump())); }

json local(std::string task, json extra = json::object()) {
  extra["provider"] = "local";
  extra["task"] = std::move(task);
  return extra;
}

const std::string kTranslateHead =
    "You are a professional subtitle translator.\n"
    "Translate each line faithfully from auto-detected language to en.\n"
    "Do not add, invent, omit, summarise, or embellish. Keep the same meaning, offers, dates, and calls to action.\n"
    "Return a JSON array of strings with exactly one item per input line, in the same order, even if a line contains "
    "more than one sentence.\n"
    "Keep names, numbers, and brief subtitle style. No commentary and no thinking.\n";

TEST(Translate, Prompt) {
  {
    Model model(R"(["A","B","C"])");
    EXPECT_EQ(complete(local("translate", {{"texts", {"one", " two\nlines ", "three"}}})),
              R"({"ok":true,"code":"ok","texts":["A","B","C"],"model":"qwen3:4b"})");
    EXPECT_EQ(model.prompt(), kTranslateHead + "0: one\n1:  two\nlines \n2: three");
  }
  struct Case {
    json languages;
    std::string line;
  } cases[] = {
      {{{"sourceLanguage", ""}}, "from auto-detected language to en."},
      {{{"sourceLanguage", nullptr}, {"targetLanguage", nullptr}}, "from auto-detected language to en."},
      {{{"sourceLanguage", "ar"}, {"targetLanguage", "fr"}}, "from ar to fr."},
      {{{"targetLanguage", ""}}, "from auto-detected language to ."},
      {{{"sourceLanguage", " ar "}}, "from  ar  to en."},
  };
  for (const auto& c : cases) {
    Model model(R"(["x"])");
    json request = local("translate", c.languages);
    request["texts"] = {"t"};
    complete(request);
    EXPECT_NE(model.prompt().find("\nTranslate each line faithfully " + c.line + "\n"), std::string::npos)
        << model.prompt();
  }
}

TEST(Translate, Answers) {
  struct Case {
    std::vector<std::string> texts;
    std::string answer;
    std::string reply;
  } cases[] = {
      {{"a", "b"}, R"([" one ", "two  "])", R"({"ok":true,"code":"ok","texts":["one","two"],"model":"qwen3:4b"})"},
      {{"a", "b"}, R"([7, "two"])", R"({"ok":true,"code":"ok","texts":["","two"],"model":"qwen3:4b"})"},
      {{"a", "b"}, R"([null, {"x":1}])", R"({"ok":true,"code":"ok","texts":["",""],"model":"qwen3:4b"})"},
      {{"a", "b"}, R"(["1","2","3"])", R"({"ok":false,"code":"failed"})"},
      {{"a", "b"}, R"(["1"])", R"({"ok":false,"code":"failed"})"},
      {{"a"}, R"(["first part", " ", "second part"])", R"({"ok":true,"code":"ok","texts":["first part second part"],"model":"qwen3:4b"})"},
      {{"a"}, R"([])", R"({"ok":false,"code":"failed"})"},
      {{"a"}, R"(["  ", ""])", R"({"ok":false,"code":"failed"})"},
      {{"a"}, R"([" "])", R"({"ok":true,"code":"ok","texts":[""],"model":"qwen3:4b"})"},
      {{"a"}, R"({"texts":["x"]})", R"({"ok":false,"code":"failed"})"},
      {{"a", "b"}, "```json\n[\"x\",\"y\"]\n```", R"({"ok":true,"code":"ok","texts":["x","y"],"model":"qwen3:4b"})"},
      {{"a", "b"}, "```JSON\n[\"x\",\"y\"]\n```", R"({"ok":true,"code":"ok","texts":["x","y"],"model":"qwen3:4b"})"},
      {{"a"}, R"(Sure: ["hola"] done)", R"({"ok":true,"code":"ok","texts":["hola"],"model":"qwen3:4b"})"},
      {{"a"}, "I cannot do that.", R"({"ok":false,"code":"failed"})"},
  };
  for (const auto& c : cases) {
    Model model(c.answer);
    EXPECT_EQ(complete(local("translate", {{"texts", c.texts}})), c.reply) << c.answer;
  }
}

TEST(Translate, NothingToTranslateAsksNobody) {
  test::ScopedEnv url("VEXA_OLLAMA_URL", "http://127.0.0.1:1");
  for (const auto& request :
       {json{{"provider", "openai"}, {"task", "translate"}}, json{{"provider", " openai "}, {"task", "translate"}, {"texts", json::array()}},
        json{{"provider", "gemini"}, {"task", "translate"}, {"texts", nullptr}}, local("translate")}) {
    EXPECT_EQ(complete(request), R"({"ok":true,"code":"ok","texts":[]})") << request.dump();
  }
}

const std::string kArabicIdea = test::repeat("سلام", 15);   // 60 characters

std::string idea_prompt(const std::string& settings, const std::string& idea, int scenes) {
  return "You write short video scripts for Vexa Studio.\n" + settings + "\nIdea:\n" + idea +
         "\nReturn JSON only, no commentary, with this shape:\n"
         R"({"title":"...","scenes":[{"heading":"...","narration":"...","visual":"...","image_prompt":"..."}]})"
         "\nThere must be exactly " + std::to_string(scenes) +
         " scenes. image_prompt must be a short English visual description. Narration should be speakable.";
}

TEST(IdeaScript, PromptAndClamps) {
  {
    Model model(R"({"title":"t","scenes":[{"heading":"h"}]})");
    complete(local("idea-script", {{"idea", " an idea\n"}}));
    EXPECT_EQ(model.prompt(),
              idea_prompt("Language: ar. Scene count: 5. Target duration: 45 seconds.", " an idea\n", 5));
  }
  struct Case {
    json numbers;
    std::string settings;
    int scenes;
  } cases[] = {
      {{{"scenes", 0}, {"seconds", 3}}, "Language: en. Scene count: 1. Target duration: 5 seconds.", 1},
      {{{"scenes", 40}, {"seconds", 1000}}, "Language: en. Scene count: 12. Target duration: 600 seconds.", 12},
      {{{"scenes", 4294967295u}, {"seconds", 4294967295u}}, "Language: en. Scene count: 12. Target duration: 600 seconds.", 12},
      {{{"scenes", 7}, {"seconds", 60}}, "Language: en. Scene count: 7. Target duration: 60 seconds.", 7},
  };
  for (const auto& c : cases) {
    Model model(R"({"scenes":[{"heading":"h"}]})");
    json request = local("idea-script", c.numbers);
    request["idea"] = "x";
    request["language"] = "en";
    complete(request);
    EXPECT_EQ(model.prompt(), idea_prompt(c.settings, "x", c.scenes));
  }
}

TEST(IdeaScript, Answers) {
  const std::string seven_scenes = R"({"title":"  Trip  ","scenes":[
      {"heading":" H1 ","narration":"N1","visual":"V1","image_prompt":" P1 "},
      {"heading":"","narration":"  ","visual":"","image_prompt":"only a prompt"},
      {"narration":"N3"},
      "not an object",
      {"heading":5,"visual":"V5","extra":true},
      {"heading":"H6"},
      {"heading":"H7"}]})";
  struct Case {
    json request;
    std::string answer;
    std::string reply;
  } cases[] = {
      {{{"idea", "x"}},
       seven_scenes,
       R"({"ok":true,"code":"ok","script":{"model":"qwen3:4b","scenes":[)"
       R"({"heading":"H1","image_prompt":"P1","narration":"N1","visual":"V1"},)"
       R"({"heading":"","image_prompt":"","narration":"N3","visual":""},)"
       R"({"heading":"","image_prompt":"","narration":"","visual":"V5"}],"source":"model","title":"Trip"},"model":"qwen3:4b"})"},
      {{{"idea", "x"}, {"scenes", 6}},
       seven_scenes,
       R"({"ok":true,"code":"ok","script":{"model":"qwen3:4b","scenes":[)"
       R"({"heading":"H1","image_prompt":"P1","narration":"N1","visual":"V1"},)"
       R"({"heading":"","image_prompt":"","narration":"N3","visual":""},)"
       R"({"heading":"","image_prompt":"","narration":"","visual":"V5"},)"
       R"({"heading":"H6","image_prompt":"","narration":"","visual":""}],"source":"model","title":"Trip"},"model":"qwen3:4b"})"},
      {{{"idea", "  " + kArabicIdea + "  "}},
       R"(```json
{"title":"   ","scenes":[{"heading":"h"}]}
```)",
       R"({"ok":true,"code":"ok","script":{"model":"qwen3:4b","scenes":[{"heading":"h","image_prompt":"","narration":"","visual":""}],"source":"model","title":")" +
           test::repeat("سلام", 12) + R"("},"model":"qwen3:4b"})"},
      {{{"prompt", "short idea"}},
       R"({"title":7,"scenes":[{"visual":"v"}]})",
       R"({"ok":true,"code":"ok","script":{"model":"qwen3:4b","scenes":[{"heading":"","image_prompt":"","narration":"","visual":"v"}],"source":"model","title":"short idea"},"model":"qwen3:4b"})"},
      {{{"idea", "x"}}, R"({"title":"t"})", R"({"ok":false,"code":"failed"})"},
      {{{"idea", "x"}}, R"({"title":"t","scenes":{"heading":"h"}})", R"({"ok":false,"code":"failed"})"},
      {{{"idea", "x"}}, R"({"title":"t","scenes":[{"heading":" ","image_prompt":"p"},{}]})", R"({"ok":false,"code":"failed"})"},
      {{{"idea", "x"}}, R"([{"heading":"h"}])", R"({"ok":false,"code":"failed"})"},
      {{{"idea", "x"}}, "no json at all", R"({"ok":false,"code":"failed"})"},
  };
  for (const auto& c : cases) {
    Model model(c.answer);
    EXPECT_EQ(complete(local("idea-script", c.request)), c.reply) << c.answer;
  }
}

TEST(IdeaScript, PromptStandsInForAMissingIdeaOnly) {
  {
    Model model(R"({"scenes":[{"heading":"h"}]})");
    complete(local("idea-script", {{"idea", nullptr}, {"prompt", "from prompt"}}));
    EXPECT_NE(model.prompt().find("\nIdea:\nfrom prompt\n"), std::string::npos);
  }
  for (const auto& request : {json{{"idea", " \u3000\n"}, {"prompt", "would be usable"}}, json::object(),
                              json{{"prompt", "   "}}}) {
    Model model(R"({"scenes":[{"heading":"h"}]})");
    EXPECT_EQ(complete(local("idea-script", request)), R"({"ok":false,"code":"failed"})");
    EXPECT_EQ(model.chats(), 0u);
  }
}

TEST(Dialogue, PromptAndScript) {
  {
    Model model(R"({"title":"T","lines":[{"text":"hi","character":"A"}],"characters":[{"name":"A"}]})");
    EXPECT_EQ(complete(local("dialogue", {{"idea", "ignored"}, {"prompt", " two friends "}, {"language", "en"}})),
              R"({"ok":true,"code":"ok","script":{"characters":[{"name":"A"}],"lines":[{"character":"A","text":"hi"}],"title":"T"},"model":"qwen3:4b"})");
    EXPECT_EQ(model.prompt(),
              "You write a short multi-character dialogue scene for Vexa Studio.\n"
              "Language: en.\n"
              "Request:\n"
              " two friends \n"
              "Return JSON only, no commentary, with this shape:\n"
              R"({"title":"...","characters":[{"name":"..."}],"lines":[{"character":"...","text":"...","emotion":"..."}]})"
              "\nUse at least two named characters and at least one spoken line. character in each line must match a name.");
  }
  {
    Model model(R"( [{"b":1,"a":2.5}, "x"] )");
    EXPECT_EQ(complete(local("dialogue", {{"idea", "from idea"}})),
              R"({"ok":true,"code":"ok","script":[{"a":2.5,"b":1},"x"],"model":"qwen3:4b"})");
    EXPECT_NE(model.prompt().find("\nLanguage: ar.\nRequest:\nfrom idea\n"), std::string::npos);
  }
  {
    // With prose around it, the object slice is tried before the array slice.
    Model model(R"(Here: [{"b":1,"a":2.5}, "x"] ok)");
    EXPECT_EQ(complete(local("dialogue", {{"prompt", "p"}})),
              R"({"ok":true,"code":"ok","script":{"a":2.5,"b":1},"model":"qwen3:4b"})");
  }
  {
    Model model("```\n\"just text\"\n```");
    EXPECT_EQ(complete(local("dialogue", {{"prompt", "p"}})),
              R"({"ok":true,"code":"ok","script":"just text","model":"qwen3:4b"})");
  }
  for (const auto& request : {json{{"prompt", " "}, {"idea", "not used"}}, json::object()}) {
    Model model("{}");
    EXPECT_EQ(complete(local("dialogue", request)), R"({"ok":false,"code":"failed"})");
    EXPECT_EQ(model.chats(), 0u);
  }
  {
    Model model("no json");
    EXPECT_EQ(complete(local("dialogue", {{"prompt", "p"}})), R"({"ok":false,"code":"failed"})");
  }
  {
    // A script nested far beyond any real one is refused rather than written back out.
    Model model(std::string(200000, '[') + std::string(200000, ']'));
    EXPECT_EQ(complete(local("dialogue", {{"prompt", "p"}})), R"({"ok":false,"code":"failed"})");
  }
}

TEST(Complete, ProviderThenTask) {
  Model model(R"(["x"])");
  struct Case {
    std::string provider;
    std::string task;
    std::string reply;
  } cases[] = {
      {"OpenAI", "translate", R"({"ok":false,"code":"unknown_provider"})"},
      {"nobody", "nothing", R"({"ok":false,"code":"unknown_provider"})"},
      {"", "translate", R"({"ok":false,"code":"unknown_provider"})"},
      {"local", " translate", R"({"ok":false,"code":"unknown_task"})"},
      {"local", "Translate", R"({"ok":false,"code":"unknown_task"})"},
      {"openai", "summarise", R"({"ok":false,"code":"unknown_task"})"},
      {" \tlocal\u3000", "translate", R"({"ok":true,"code":"ok","texts":["x"],"model":"qwen3:4b"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(complete({{"provider", c.provider}, {"task", c.task}, {"texts", {"t"}}}), c.reply) << c.provider;
  }
}

TEST(Complete, LocalServerMissing) {
  test::ScopedEnv url("VEXA_OLLAMA_URL", "http://127.0.0.1:1/");
  EXPECT_EQ(complete(local("dialogue", {{"prompt", "p"}})), R"({"ok":false,"code":"local_unavailable"})");
}

TEST(Complete, UndecodableRequestsAreRejected) {
  Model model(R"({"scenes":[{"heading":"h"}]})");
  const std::string prefix = "invalid args `request` for command `ai_complete`: ";
  struct Case {
    std::string args;
    std::string error;   // the part after the prefix; empty: only the prefix is checked
  } cases[] = {
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","scenes":2.5}})", "invalid type for key `scenes`: expected an unsigned 32-bit integer"},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","scenes":-1}})", "invalid type for key `scenes`: expected an unsigned 32-bit integer"},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","scenes":5.0}})", ""},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","scenes":1e1}})", ""},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","scenes":"5"}})", ""},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","seconds":4294967296}})", "invalid type for key `seconds`: expected an unsigned 32-bit integer"},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","seconds":18446744073709551616}})", "invalid type for key `seconds`: expected an unsigned 32-bit integer"},
      {R"({"request":{"provider":"local","task":"idea-script","idea":"x","seconds":1e400}})", ""},
      {R"({"request":{"task":"translate"}})", "missing required key `provider`"},
      {R"({"request":{"provider":null,"task":"translate"}})", "missing required key `provider`"},
      {R"({"request":{"provider":"local"}})", "missing required key `task`"},
      {R"({"request":{"provider":"local","task":"dialogue","task":"dialogue"}})", "duplicate key `task`"},
      {R"({"request":{"provider":"local","task":"translate","texts":["a",1]}})", "invalid type for key `texts`: expected a sequence of strings"},
      {R"({"request":{"provider":"local","task":"translate","texts":["a",null]}})", ""},
      {R"({"request":{"provider":"local","task":"translate","texts":"a"}})", ""},
      {R"({"request":{"provider":"local","task":"dialogue","prompt":7}})", "invalid type for key `prompt`: expected a string"},
      {R"({"request":{"provider":["local"],"task":"dialogue"}})", "invalid type for key `provider`: expected a string"},
      {R"({"request":{"provider":"local","task":"dialogue","language":false}})", ""},
  };
  for (const auto& c : cases) {
    const std::string error = rejected(run("ai_complete", c.args));
    EXPECT_TRUE(error.starts_with(prefix)) << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, prefix + c.error) << c.args;
    }
  }
  EXPECT_EQ(rejected(run("ai_complete", "{}")),
            "invalid args `request` for command `ai_complete`: command ai_complete missing required key request");
  EXPECT_TRUE(rejected(run("ai_complete", R"({"request":[1]})")).starts_with(prefix));
  EXPECT_EQ(model.chats(), 0u);
}

TEST(Complete, LenientWhereTheRequestAllows) {
  Model model(R"({"scenes":[{"heading":"h"}]})");
  // Unknown keys are ignored, given twice or holding duplicates; null counts as absent.
  // Sent as raw text: building it as a JSON value would fold the duplicates away.
  const std::string reply = ok(run("ai_complete",
      R"({"request":{"provider":"local","task":"idea-script","idea":"x","model":"gpt-5","extra":{"a":1,"a":2},"scenes":null,"seconds":-0,"model":"again"}})"));
  EXPECT_TRUE(reply.starts_with(R"({"ok":true,"code":"ok","script":)")) << reply;
  EXPECT_NE(model.prompt().find("Scene count: 5. Target duration: 5 seconds."), std::string::npos);
  // Unknown keys may hold numbers beyond 64 bits and nest as deep as the page likes.
  EXPECT_TRUE(ok(run("ai_complete", R"({"request":{"provider":"local","task":"idea-script","idea":"x","big":-18446744073709551616,"deep":)" +
                                        test::repeat("[", 100'000) + test::repeat("]", 100'000) + "}}"))
                  .starts_with(R"({"ok":true,"code":"ok","script":)"));
}

}  // namespace
}  // namespace vexa
