#include "ai_complete/reply_json.hpp"

#include <gtest/gtest.h>

namespace vexa::ai {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ExtractReplyJson, ModelAnswers) {
  const std::string brackets_in_text = "[\"" + std::string(600, '[') + "\\\"{\"]";
  struct Case {
    std::string answer;
    std::string expected;   // compact dump, or "none"
  } cases[] = {
      {R"(["a","b"])", R"(["a","b"])"},
      {"\n  [1, 2]  \n", "[1,2]"},
      {"```json\n[\"a\",\"b\"]\n```", R"(["a","b"])"},
      {"```\n{\"a\":1}\n```", R"({"a":1})"},
      {"```json{\"a\":1}```", R"({"a":1})"},
      {"```json\n{\"a\":1}", R"({"a":1})"},                       // no closing fence
      {"Sure!\n```json\n{\"t\":1}\n```\nBye", R"({"t":1})"},
      {"```JSON\n[\"x\"]\n```", R"(["x"])"},                       // tag kept, found by the bracket search
      {"```jsonx[1]```", "[1]"},
      {"Here you go: {\"a\":{\"b\":2}} Hope it helps.", R"({"a":{"b":2}})"},
      {"text [1, 2] text", "[1,2]"},
      {"{bad} but [3]", "[3]"},
      {"an object {\"a\":[1]} holding [an array]", R"({"a":[1]})"},
      {"prose {\"a\":1} more } end", "none"},                       // first { to last } does not parse
      {"} backwards {", "none"},
      {"a ``` b ``` c ```{\"x\":1}```", "none"},                    // only the first fence counts
      {"nothing here", "none"},
      {"", "none"},
      {"\u00a0\u3000\"str\"\u2003", R"("str")"},                   // Unicode white space trimmed
      {"42", "42"},
      {"[1] [2]", "none"},
      {"{\"a\":1}\n{\"b\":2}", "none"},
      // Nesting is bounded; brackets inside strings do not count.
      {nested(512), nested(512)},
      {nested(513), "none"},
      {"Here: " + nested(100000) + " done", "none"},
      {brackets_in_text, brackets_in_text},
  };
  for (const auto& c : cases) {
    auto value = extract_reply_json(c.answer);
    EXPECT_EQ(value ? value->dump() : "none", c.expected) << c.answer;
  }
}

}  // namespace
}  // namespace vexa::ai
