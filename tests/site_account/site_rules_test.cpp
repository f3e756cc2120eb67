// The site account's pure rules: the address rule, the reply readers, the failure codes and
// the re-serialised document.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "site_account/documents.hpp"
#include "site_account/json_tree.hpp"
#include "site_account/site_replies.hpp"
#include "site_account/site_request.hpp"
#include "site_account/site_url.hpp"

namespace vexa::site {
namespace {

std::string result_text(const Result<std::string>& r) { return r ? *r : "error:" + r.error(); }

TEST(SiteUrl, NormalisesOrRefuses) {
  struct Case {
    std::string entered, expected;
  };
  const std::vector<Case> cases = {
      {"  http://localhost:8000///  ", "http://localhost:8000"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]/", "http://[::1]"},
      {"http://localhost/studio/", "http://localhost/studio"},
      {"https://example.com//", "https://example.com"},
      {"\u00A0\u2003https://example.com/site/\u3000\n", "https://example.com/site"},
      {"https://x", "https://x"},
      {"", "error:empty_url"},
      {"   \t\n", "error:empty_url"},
      {"///", "error:empty_url"},
      {"\u2028 / ", "error:empty_url"},
      {"https://", "error:bad_url"},
      {"https:///", "error:bad_url"},
      {"https:// example.com", "error:bad_url"},
      {"https://exam ple.com", "error:bad_url"},
      {"https://example.com\u00A0/x", "error:bad_url"},
      {"ftp://example.com", "error:bad_url"},
      {"HTTPS://example.com", "error:bad_url"},
      {"Https://example.com", "error:bad_url"},
      {"HTTP://localhost", "error:bad_url"},
      {"example.com", "error:bad_url"},
      {"localhost:8000", "error:bad_url"},
      {"http://LOCALHOST", "error:https_required"},
      {"http://example.com", "error:https_required"},
      {"http://127.0.0.2:8000", "error:https_required"},
      {"http://[::2]:8080", "error:https_required"},
      {"http://::1", "error:https_required"},
      {"http://localhost.example.com", "error:https_required"},
      {"http://", "error:bad_url"},
      {"http:///x", "error:https_required"},
      // User info in front of the real host would send the password elsewhere in the clear.
      {"http://localhost:8000@example.com", "error:https_required"},
      {"http://127.0.0.1:80@example.com/x", "error:https_required"},
      {"http://[::1]:1@example.com", "error:https_required"},
      {"http://localhost:8000#@example.com", "error:https_required"},
      // No white-space or port check on loopback addresses.
      {"http://localhost:8000 x", "http://localhost:8000 x"},
      {"http://localhost:port", "http://localhost:port"},
      {"http://localhost:8000?next=1", "http://localhost:8000?next=1"},
      {"http://localhost:8000/@example.com", "http://localhost:8000/@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_text(normalize_site_url(c.entered)), c.expected) << c.entered;
}

TEST(SiteResponse, StatusesBecomeCodes) {
  struct Case {
    std::optional<long> status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "error:network"}, {401, "error:unauthorized"}, {403, "error:unauthorized"},
      {422, "error:bad_credentials"},  {429, "error:rate_limited"}, {400, "error:http_400"},
      {404, "error:http_404"},         {500, "error:http_500"},     {503, "error:http_503"},
      {200, "body"},                   {204, "body"},               {302, "body"},
  };
  for (const auto& c : cases) {
    auto r = classify_site_response({.status = c.status, .body = "body"});
    EXPECT_EQ(r ? *r->body : "error:" + r.error(), c.expected) << c.status.value_or(0);
  }
}

TEST(LoginReplyReader, AcceptsOnlyTheRecord) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> name, email;
  };
  const std::vector<Case> cases = {
      {R"({"token":"t","user":{"name":"Ana","email":"a@x"}})", true, "Ana", "a@x"},
      {R"({"user":{},"token":"t"})", true, std::nullopt, std::nullopt},
      {R"({"token":"t","user":{"name":null,"email":"a@x","id":5},"extra":[1,{"token":2}]})", true, std::nullopt,
       "a@x"},
      {R"( {"token":"t","user":{"name":"\u00c9va"}} )", true, "\u00c9va", std::nullopt},
      // numbers beyond a double in members the shell never reads
      {R"({"quota":1e400,"token":"t","user":{"name":"Ana","score":-2.5e999}})", true, "Ana", std::nullopt},
      {R"({"token":"t"})", false},
      {R"({"user":{}})", false},
      {R"({"token":"t","user":null})", false},
      {R"({"token":null,"user":{}})", false},
      {R"({"token":5,"user":{}})", false},
      {R"({"token":"t","user":"Ana"})", false},
      {R"({"token":"t","user":{"name":5}})", false},
      {R"({"token":"t","user":{"email":["a@x"]}})", false},
      {R"({"token":"t","token":"u","user":{}})", false},
      {R"({"token":"t","user":{},"user":{}})", false},
      {R"({"token":"t","user":{"name":"A","name":"B"}})", false},
      {R"({"token":"t","user":{"email":null,"email":null}})", false},
      {R"(["t",{}])", false},
      {R"({"token":"t","user":{}} x)", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto reply = read_login_reply(c.body);
    ASSERT_EQ(reply.has_value(), c.ok) << c.body;
    if (!reply) continue;
    EXPECT_EQ(reply->token, "t");
    EXPECT_EQ(reply->user.name, c.name) << c.body;
    EXPECT_EQ(reply->user.email, c.email) << c.body;
  }
}

TEST(CurrentUserReader, TakesStringsOnly) {
  struct Case {
    std::string body;
    std::optional<std::string> name, email;
  };
  const std::vector<Case> cases = {
      {R"({"user":{"name":"Ana","email":"a@x"}})", "Ana", "a@x"},
      {R"({"user":{"name":"Ana","email":"a@x","karma":1e400},"limit":[-1E+400]})", "Ana", "a@x"},
      {R"({"user":{"email":"a@x"}})", std::nullopt, "a@x"},
      {R"({"user":{"name":7,"email":null}})", std::nullopt, std::nullopt},
      {R"({"name":"Ana"})", std::nullopt, std::nullopt},
      {R"({"user":"Ana"})", std::nullopt, std::nullopt},
      {R"([{"user":{"name":"Ana"}}])", std::nullopt, std::nullopt},
      {"<html>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto user = read_current_user(c.body);
    EXPECT_EQ(user.name, c.name) << c.body;
    EXPECT_EQ(user.email, c.email) << c.body;
  }
}

TEST(ProjectListReader, KeepsUsableEntriesInOrder) {
  struct Case {
    std::string body, expected;
  };
  const std::vector<Case> cases = {
      {R"({"data": [{"id": 7, "name": "Promo"}, {"id": "8", "name": "X"}, {"id": 9}, 5]})",
       R"([{"id":7,"name":"Promo"},{"id":9,"name":""}])"},
      {R"({"data":[{"id":3.5,"name":"a"},{"id":9223372036854775808,"name":"b"},{"id":-2,"name":"c"}]})",
       R"([{"id":-2,"name":"c"}])"},
      {R"({"data":[{"id":9223372036854775807,"name":null},{"id":-9223372036854775808,"name":1},{"id":0}]})",
       R"([{"id":9223372036854775807,"name":""},{"id":-9223372036854775808,"name":""},{"id":0,"name":""}])"},
      {R"({"data":[{"id":1e2},{"id":-9223372036854775809},{"id":null},{"name":"no id"},[1],null]})", "[]"},
      {R"({"data":[{"id":4,"name":"\u00e9\n","extra":{"id":5}}],"meta":{"total":1}})",
       R"([{"id":4,"name":"é\n"}])"},
      {R"({"data":[{"id":1,"name":"a","size":1e400},{"id":2,"name":"b"}],"meta":{"ratio":-9e99999}})",
       R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"},
      {R"({"data":[{"id":1e400,"name":"no usable id"},{"id":3}]})", R"([{"id":3,"name":""}])"},
      {R"({"total":0})", "[]"},
      {R"({"data":{"id":1,"name":"a"}})", "[]"},
      {R"({"data":null})", "[]"},
      {R"([{"id":1}])", "[]"},
      {"null", "[]"},
  };
  for (const auto& c : cases) {
    const auto list = read_project_list(c.body);
    ASSERT_TRUE(list) << c.body;
    EXPECT_EQ(to_json(*list), c.expected) << c.body;
  }
  EXPECT_FALSE(read_project_list("{\"data\":[").has_value());
  EXPECT_FALSE(read_project_list("<html></html>").has_value());
}

TEST(DocumentForPut, SortsEveryLevelAndKeepsNumbersExact) {
  struct Case {
    std::string document;
    std::int64_t version;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"b": 1, "a": {"d": 2, "c": 3}, "expected_version": 99})", 4,
       R"({"a":{"c":3,"d":2},"b":1,"expected_version":4})"},
      {R"({})", 0, R"({"expected_version":0})"},
      {R"({"version":3})", -7, R"({"expected_version":-7,"version":3})"},
      {R"({"expected_version":1,"expected_version":2})", 9223372036854775807,
       R"({"expected_version":9223372036854775807})"},
      // arrays keep their order; objects inside them are sorted too
      {R"({"tracks":[{"z":1,"a":[{"y":true,"x":null}]},[],{}, "s"]})", 1,
       R"({"expected_version":1,"tracks":[{"a":[{"x":null,"y":true}],"z":1},[],{},"s"]})"},
      // the last of duplicate keys wins, at every level
      {R"({"a":{"k":1,"k":2},"a2":[{"k":"x","k":"y"}]})", 1,
       R"({"a":{"k":2},"a2":[{"k":"y"}],"expected_version":1})"},
      // integers beyond 2^53 and beyond 64 bits keep every digit
      {R"({"n":[9007199254740993,-9007199254740993,18446744073709551615,-9223372036854775808]})", 1,
       R"({"expected_version":1,"n":[9007199254740993,-9007199254740993,18446744073709551615,-9223372036854775808]})"},
      {R"({"big":123456789012345678901234567890,"neg":-98765432109876543210987654321})", 1,
       R"({"big":123456789012345678901234567890,"expected_version":1,"neg":-98765432109876543210987654321})"},
      // other numbers: shortest form that reads back as the same double
      {R"({"a":0.1,"b":1e300,"c":-0.0,"d":1.0,"e":-2.5,"f":1E2,"g":1.5e-7,"h":0.000123,"i":1e16,"j":123.456e5})", 1,
       R"({"a":0.1,"b":1e300,"c":-0.0,"d":1.0,"e":-2.5,"expected_version":1,"f":100.0,"g":1.5e-7,"h":0.000123,"i":1e16,"j":12345600.0})"},
      {R"({"x":0.30000000000000004,"y":5e-324,"z":1.7976931348623157e308,"w":-1e-5})", 1,
       R"({"expected_version":1,"w":-0.00001,"x":0.30000000000000004,"y":5e-324,"z":1.7976931348623157e308})"},
      {R"({"n":[-1,0,-0,1]})", 1, R"({"expected_version":1,"n":[-1,0,-0,1]})"},
      {R"({"t":1e-400,"u":-2.5E-999,"v":0e999})", 1, R"({"expected_version":1,"t":0.0,"u":-0.0,"v":0.0})"},
      // strings: only what JSON requires is escaped; Unicode is written as UTF-8
      {R"({"s":"caf\u00e9 \ud83c\udfac \"q\" \\ \/ \b\f\n\r\t \u0001\u001f\u007f \u2028"})", 1,
       "{\"expected_version\":1,\"s\":\"caf\u00e9 \U0001F3AC \\\"q\\\" \\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \u2028\"}"},
      // keys compare by bytes: capitals first, then lower case, then non-ASCII
      {"{\"\u00e9\":1,\"b\":2,\"B\":3,\"\":4,\"a b\":5,\"a\":6}", 1,
       "{\"\":4,\"B\":3,\"a\":6,\"a b\":5,\"b\":2,\"expected_version\":1,\"\u00e9\":1}"},
      {" \n{ \"a\" : [ 1 , 2 ] }\t", 1, R"({"a":[1,2],"expected_version":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(document_for_put(c.document, c.version)), c.expected) << c.document;
  }
}

TEST(DocumentForPut, RefusesWhatIsNotAnObject) {
  for (std::string_view document : {"[1,2]", "42", "\"{}\"", "null", "", "{", "{\"a\":1} {}", "{\"a\":1,}",
                               "{'a':1}", "{\"a\":NaN}", "{\"a\":1e400}", "{\"a\":-12.5e99999999999999999999}", "{\"a\":1.}",
                                    "{\"a\":.5}", "{\"a\":+1}", "{\"a\":-}", "{\"a\":tru}", "{\"a\" 1}",
                                    "{\"a\":\"\\x\"}", "{\"a\":\"\\udc00\"}", "{\"a\":\"\\ud800\\u0041\"}",
                                    "{\"a\":\"tab\there\"}", "{\"a\":[1,]}", "{,}", "{\"a\":1]", "{\"a\":\"\\ud800\"}",
                               "{\"a\":\"\xff\"}", "{\"a\":01}", "{\"a\":[{\"b\":[1e400]}]}"}) {
    EXPECT_EQ(result_text(document_for_put(document, 1)), "error:invalid_document") << document;
  }
}

TEST(DocumentForPut, DeepNestingNeitherRecursesNorLosesLevels) {
  constexpr int depth = 200'000;
  std::string document = "{\"a\":";
  for (int i = 0; i < depth; ++i) document += "[{\"b\":1,\"a\":";
  document += "0";
  for (int i = 0; i < depth; ++i) document += "}]";
  document += "}";
  std::string expected = "{\"a\":";
  for (int i = 0; i < depth; ++i) expected += "[{\"a\":";
  expected += "0";
  for (int i = 0; i < depth; ++i) expected += ",\"b\":1}]";
  expected += ",\"expected_version\":1}";
  EXPECT_EQ(result_text(document_for_put(document, 1)), expected);
}

// Random documents against an independent reader: the same documents are accepted, and
// without fractions the sorted output is what a map-backed DOM writes.
class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    object(out, 0);
    return out;
  }

  std::string mutate(std::string doc) {
    static constexpr std::string_view kBytes = "{}[]:,\"\\ 0123456789.eE+-tfnul\x01\xC3";
    const int edits = pick(1, 3);
    for (int i = 0; i < edits && !doc.empty(); ++i) {
      const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(doc.size()) - 1));
      switch (pick(0, 2)) {
        case 0: doc.erase(at, 1); break;
        case 1: doc.insert(at, 1, kBytes[static_cast<std::size_t>(pick(0, kBytes.size() - 1))]); break;
        default: doc[at] = kBytes[static_cast<std::size_t>(pick(0, kBytes.size() - 1))]; break;
      }
    }
    return doc;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void space(std::string& out) {
    static constexpr std::string_view kSpace[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    out.append(kSpace[pick(0, 6)]);
  }

  void string(std::string& out) {
    static constexpr std::string_view kPieces[] = {"a", "b", "k", "Key", "\\\"", "\\\\", "\\/", "\\n", "\\u00e9",
                                                   "\\ud83c\\udfac", "\u00e9", "\u4e2d", "\\u0000", "\\u001F", " ",
                                                   "\x7f", "\U0001F600", "\\t", ""};
    out.push_back('"');
    for (int i = pick(0, 3); i > 0; --i) out.append(kPieces[pick(0, std::size(kPieces) - 1)]);
    out.push_back('"');
  }

  void value(std::string& out, int depth) {
    const int kind = pick(0, depth > 4 ? 3 : 5);
    switch (kind) {
      case 0: {
        static constexpr std::string_view kWords[] = {"true", "false", "null"};
        out.append(kWords[pick(0, 2)]);
        break;
      }
      case 1: {
        static constexpr std::string_view kNumbers[] = {"0", "7", "-12", "9007199254740993",
                                                        "9223372036854775807", "-9223372036854775808"};
        out.append(kNumbers[pick(0, std::size(kNumbers) - 1)]);
        break;
      }
      case 2:
      case 3: string(out); break;
      case 4: object(out, depth + 1); break;
      default: {
        out.push_back('[');
        for (int i = pick(0, 3); i > 0; --i) {
          space(out);
          value(out, depth + 1);
          space(out);
          if (i > 1) out.push_back(',');
        }
        out.push_back(']');
      }
    }
  }

  void object(std::string& out, int depth) {
    out.push_back('{');
    for (int i = pick(0, 4); i > 0; --i) {
      space(out);
      string(out);
      space(out);
      out.push_back(':');
      space(out);
      value(out, depth + 1);
      space(out);
      if (i > 1) out.push_back(',');
    }
    out.push_back('}');
  }

  std::mt19937 rng_;
};

// nlohmann stops at a number beyond a double; our reader keeps it (only the write refuses it,
// as the tables above show), so such documents say nothing about the rest of the syntax.
bool refused_as_too_large(const std::string& doc) {
  try {
    const auto parsed = nlohmann::json::parse(doc);
  } catch (const nlohmann::json::out_of_range& e) {
    return e.id == 406;
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

TEST(DocumentForPut, AgreesWithAnIndependentReader) {
  RandomJson random(20240611);
  for (int i = 0; i < 3000; ++i) {
    const auto doc = random.document();
    auto reference = nlohmann::json::parse(doc);
    reference["expected_version"] = 5;
    ASSERT_EQ(result_text(document_for_put(doc, 5)), reference.dump()) << doc;
    for (int m = 0; m < 10; ++m) {
      const auto mutated = random.mutate(doc);
      if (refused_as_too_large(mutated)) continue;
      ASSERT_EQ(JsonTree::parse(mutated).has_value(), nlohmann::json::accept(mutated)) << mutated;
    }
  }
}

TEST(FormatReal, ReadsBackExactly) {
  for (double d : {0.1, 1e300, -0.0, 0.0, 1.0, 123456789.125, 1e15, 1e16, 1e-5, 1e-6, 2.2250738585072014e-308,
                   4.9e-324, 1.7976931348623157e308, -3.14159, 9007199254740993.0, 1e21, 0.5}) {
    const auto text = format_real(d);
    double back = 1;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, d) << text;
    EXPECT_EQ(std::signbit(back), std::signbit(d)) << text;
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
  EXPECT_EQ(format_real(1e15), "1000000000000000.0");
  EXPECT_EQ(format_real(1e-5), "0.00001");
  EXPECT_EQ(format_real(1e-6), "1e-6");
  EXPECT_EQ(format_real(1.25e21), "1.25e21");
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  std::string out;
  append_json_string(out, std::string_view("a\0b\x1b\"\\/\xC3\xA9", 9));
  EXPECT_EQ(out, "\"a\\u0000b\\u001b\\\"\\\\/\xC3\xA9\"");
}

}  // namespace
}  // namespace vexa::site
