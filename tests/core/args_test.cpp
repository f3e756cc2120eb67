#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "common/args.hpp"

namespace vexa {
namespace {

TEST(Args, ReadsEachTypeAndIgnoresExtraKeys) {
  std::string json = R"({"path":"a/b.txt","recursive":false,"id":42,"extra":[1,2],"request":{"k":[1]}})";
  Args args("workspace_remove", json);
  EXPECT_EQ(args.text("path").value(), "a/b.txt");
  EXPECT_EQ(args.boolean("recursive").value(), false);
  EXPECT_EQ(args.integer("id").value(), 42);
  EXPECT_EQ(args.object("request").value(), R"({"k":[1]})");
}

TEST(Args, UnescapesStrings) {
  Args args("x", R"({"text":"a\"b\u0041\u00e9"})");
  EXPECT_EQ(args.text("text").value(), "a\"bA\xc3\xa9");
}

struct Rejection {
  const char* json;
  const char* key;
  char kind;  // t text, b boolean, i integer, o object
  const char* error;
};

TEST(Args, RejectionsNameTheCommandAndTheKey) {
  const Rejection cases[] = {
      {R"({})", "path", 't', "invalid args `path` for command `cmd`: command cmd missing required key path"},
      {R"({"Path":"x"})", "path", 't', "invalid args `path` for command `cmd`: command cmd missing required key path"},
      {R"({"path":5})", "path", 't', "invalid args `path` for command `cmd`: invalid type: a number, expected a string"},
      {R"({"path":null})", "path", 't', "invalid args `path` for command `cmd`: invalid type: null, expected a string"},
      {R"({"recursive":"true"})", "recursive", 'b',
       "invalid args `recursive` for command `cmd`: invalid type: a string, expected a boolean"},
      {R"({"id":1.5})", "id", 'i', "invalid args `id` for command `cmd`: invalid type: a number, expected an integer"},
      {R"({"id":1e3})", "id", 'i', "invalid args `id` for command `cmd`: invalid type: a number, expected an integer"},
      {R"({"id":99999999999999999999})", "id", 'i',
       "invalid args `id` for command `cmd`: invalid type: a number, expected an integer"},
      {R"({"request":[1]})", "request", 'o',
       "invalid args `request` for command `cmd`: invalid type: a sequence, expected a map"},
      {R"(null)", "path", 't', "invalid args `path` for command `cmd`: command cmd missing required key path"},
      {R"([])", "path", 't', "invalid args `path` for command `cmd`: command cmd missing required key path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Args args("cmd", c.json);
    std::string error;
    switch (c.kind) {
      case 't': error = args.text(c.key).error(); break;
      case 'b': error = args.boolean(c.key).error(); break;
      case 'i': error = args.integer(c.key).error(); break;
      case 'o': error = args.object(c.key).error(); break;
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(Args, PlainStringsAreViewsOfTheInputAndEscapedOnesAreDecoded) {
  std::string json = R"({"a" : "QUJD" , "b":"x\\y","c":"","d":"\u00e9t\u00e9","e":"tab\tend" })";
  auto size = json.size();
  json.resize(size + kArgsPadding);
  std::string_view input(json.data(), size);
  Args args("x", input, Args::Padding::present);
  auto a = args.text("a").value();
  EXPECT_EQ(a, "QUJD");
  EXPECT_GE(a.data(), input.data());
  EXPECT_LE(a.data() + a.size(), input.data() + input.size());
  EXPECT_EQ(args.text("b").value(), "x\\y");
  EXPECT_EQ(args.text("c").value(), "");
  EXPECT_EQ(args.text("d").value(), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(args.text("e").value(), "tab\tend");
  EXPECT_EQ(args.text("a").value(), "QUJD") << "a key can be read twice";
}

// Decoded strings live in the reader's reused buffer, which outlives the command: a key or
// password sent with an escape must not stay there once the arguments are released.
TEST(Args, DecodedStringsAreWipedOnRelease) {
  const std::string secret = "sk-\"secret\"-value";
  const char* where = nullptr;
  {
    Args args("ai_keys_set", R"({"key":"sk-\"secret\"-value"})");
    auto key = args.text("key").value();
    ASSERT_EQ(key, secret);
    where = key.data();
  }
  // The buffer belongs to the pooled reader, so it is still there to look at.
  EXPECT_EQ(std::string_view(where, secret.size()), std::string(secret.size(), '\0'));
}

TEST(Args, BrokenInputIsRefusedNotRead) {
  for (const char* json : {R"({"a":"unterminated})", R"({"a":"bad \x escape"})", R"({"a":"\xff"})"}) {
    SCOPED_TRACE(json);
    Args args("cmd", json);
    EXPECT_FALSE(args.text("a").has_value());
  }
}

// simdjson gives up its parser after malformed input; a later lookup must not touch it.
TEST(Args, MalformedInputFailsEveryLaterGetter) {
  struct Case {
    const char* json;
    const char* first_key;  // read successfully before the fault is met, or null
  };
  const Case cases[] = {
      {R"({"a":[1,2})", nullptr},
      {R"({"path":"x","a":[1,2})", "path"},
      {R"({"path":"x" "a":1})", "path"},
      {R"({"path":"x","a":1,})", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Args args("cmd", c.json);
    if (c.first_key != nullptr) {
      EXPECT_EQ(args.text(c.first_key).value(), "x");
    }
    auto first = args.text("missing");
    ASSERT_FALSE(first.has_value());
    EXPECT_NE(first.error().find("invalid JSON"), std::string::npos) << first.error();
    EXPECT_EQ(args.text("path").error(), first.error());
    EXPECT_EQ(args.boolean("path").error(), first.error());
    EXPECT_EQ(args.integer("a").error(), first.error());
    EXPECT_EQ(args.object("a").error(), first.error());
    EXPECT_EQ(args.text("missing").error(), first.error());
  }
}

// On Demand steps over a nested object by its brackets alone; the object handed out must still
// be JSON, and a bad one leaves the reader where no later lookup may go.
TEST(Args, MalformedObjectPoisonsTheReader) {
  struct Case {
    const char* json;
    const char* object_key;
    const char* later_key;  // present in the input, so only the poison can refuse it
  };
  const Case cases[] = {
      {R"({"b":{n}}})", "b", "k"},
      {"{\"\xc3\xa9t\xc3\xa9\":{[\"\"\"\"},\"\":9}", "\xc3\xa9t\xc3\xa9", ""},
      {R"({"b":{"x":tru},"k":"v"})", "b", "k"},
      {R"({"b":{"x":1,},"k":"v"})", "b", "k"},
      {R"({"b":{"x":"\q"},"k":"v"})", "b", "k"},
      {R"({"b":{"x":[1 2]},"k":"v"})", "b", "k"},
      {R"({"b":{"x":01},"k":"v"})", "b", "k"},
      {R"({"b":{1:2},"k":"v"})", "b", "k"},
      {R"({"b":{"x":1]},"k":"v"})", "b", "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Args args("cmd", c.json);
    auto first = args.object(c.object_key);
    ASSERT_FALSE(first.has_value()) << *first;
    EXPECT_EQ(first.error().rfind(std::string("invalid args `") + c.object_key + "` for command `cmd`: invalid JSON: ", 0),
              0u)
        << first.error();
    EXPECT_EQ(args.text(c.later_key).error(), first.error());
    EXPECT_EQ(args.integer(c.later_key).error(), first.error());
    EXPECT_EQ(args.boolean(c.later_key).error(), first.error());
    EXPECT_EQ(args.object(c.object_key).error(), first.error());
  }
  // Space around a good object stays outside it.
  Args args("cmd", R"({"b": {"x":[1,{}]} ,"k":"v"})");
  EXPECT_EQ(args.object("b").value(), R"({"x":[1,{}]})");
  EXPECT_EQ(args.text("k").value(), "v");
}

// The one caller reads the object with nlohmann, so it is checked by that parser's rules: numbers
// of any length as long as their double is finite, nesting of any depth. Every case is read on a
// thread with the default stack, as commands are.
TEST(Args, ObjectIsJsonAsItsReaderSeesIt) {
  auto nested = [](int depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s.append(open);
    s.append(inner);
    for (int i = 0; i < depth; ++i) s.append(close);
    return s;
  };
  struct Case {
    const char* what;
    std::string object;
    bool json;  // what nlohmann says too
  };
  const Case cases[] = {
      {"integer past 64 bits", R"({"n":18446744073709551616})", true},
      {"integer below 64 bits", R"({"n":-9223372036854775809})", true},
      {"300 digits", "{\"n\":1" + std::string(300, '0') + "}", true},
      {"underflow to zero", R"({"n":1e-400})", true},
      {"largest double", R"({"n":[1.7976931348623157e308,-1.7976931348623157E+308]})", true},
      {"1,025 levels", "{\"a\":" + nested(1024, "[", "1", "]") + "}", true},
      {"100,000 arrays", "{\"a\":" + nested(100'000, "[", "", "]") + "}", true},
      {"100,000 objects", nested(100'000, "{\"a\":", "{}", "}"), true},
      {"wide integer and deep nesting", "{\"n\":-18446744073709551616,\"a\":" + nested(5000, "[", "0.5e-9", "]") + "}", true},
      // Refused by both: what a double cannot hold, and faults behind what simdjson stops at.
      {"overflowing float", R"({"n":1e400})", false},
      {"overflowing negative float", R"({"n":-1e400})", false},
      {"rounds up past the largest double", R"({"n":1.7976931348623159e308})", false},
      {"400 digits", "{\"n\":1" + std::string(400, '0') + "}", false},
      {"wide integer, then a bad number", R"({"n":18446744073709551616,"m":01})", false},
      {"wide integer, then a bad literal", R"({"n":18446744073709551616,"m":tru})", false},
      {"deep, with a bad literal at the bottom", "{\"a\":" + nested(2000, "[", "tru", "]") + "}", false},
      {"deep, with a missing comma", "{\"a\":" + nested(2000, "[", "1 2", "]") + "}", false},
      {"deep, with a trailing comma", "{\"a\":" + nested(2000, "[", "1,", "]") + "}", false},
      {"deep, with a lone surrogate", "{\"a\":" + nested(2000, "[", R"("\udc00")", "]") + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(nlohmann::json::accept(c.object), c.json);
    const std::string json = R"({"request":)" + c.object + R"(,"path":"x"})";
    std::thread([&] {
      Args args("ai_complete", json);
      auto object = args.object("request");
      auto path = args.text("path");
      if (c.json) {
        ASSERT_TRUE(object.has_value()) << object.error();
        EXPECT_TRUE(*object == c.object);
        EXPECT_EQ(path.value_or(path.error()), "x");
      } else {
        ASSERT_FALSE(object.has_value());
        EXPECT_TRUE(object.error().starts_with("invalid args `request` for command `ai_complete`: invalid JSON: "))
            << object.error();
        EXPECT_EQ(path.error(), object.error());
      }
    }).join();
  }
}

// Generated inputs, mostly malformed, read by random getters: an object handed out is JSON,
// nothing reads past a fault (the sanitizer build sees simdjson's unchecked assumptions), after
// the first "invalid JSON" every getter repeats it, and a document that is JSON to nlohmann
// never gets one.
TEST(Args, GeneratedInputsAreRefusedOnceAndForAll) {
  static constexpr std::string_view kPieces[] = {
      "{", "}", "[", "]", ",", ":", R"("a")", R"("k")", R"("b")", R"("")", R"("\u0061")", R"("x\"")", "1", "-",
      "1.5", "n", "null", "true", "tru", "\"\xc3\xa9t\xc3\xa9\"", " ", "{}", "[]", R"("a":)", R"("k":)", R"("b":)",
      R"("\)", "e9", "18446744073709551616", "-1e400", "[[[["};
  static constexpr std::string_view kKeys[] = {"a", "k", "b", "", "\xc3\xa9t\xc3\xa9", "x\""};
  std::mt19937 rng(1107);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int poisoned = 0;
  int whole = 0;
  for (int i = 0; i < 30000; ++i) {
    // Half of them hold a nested object at a key, the other half start anywhere.
    std::string json = pick(2) == 0 ? R"({"b":{)" : "{";
    for (auto n = pick(14); n > 0; --n) json.append(kPieces[pick(std::size(kPieces))]);
    if (pick(2) == 0) json += "}";
    SCOPED_TRACE(json);
    const bool valid = nlohmann::json::accept(json);
    whole += valid;
    Args args("cmd", json);
    std::string fault;
    for (int g = 0; g < 5; ++g) {
      const std::string_view key = kKeys[pick(std::size(kKeys))];
      auto error_of = [](const auto& r) { return r ? std::string() : r.error(); };
      std::string error;
      switch (pick(4)) {
        case 0: {
          auto object = args.object(key);
          if (object) {
            ASSERT_TRUE(nlohmann::json::accept(*object)) << *object;
          }
          error = error_of(object);
          break;
        }
        case 1: error = error_of(args.text(key)); break;
        case 2: error = error_of(args.integer(key)); break;
        case 3: error = error_of(args.boolean(key)); break;
      }
      if (valid) {
        ASSERT_EQ(error.find("invalid JSON"), std::string::npos) << error;
      }
      if (!fault.empty()) {
        ASSERT_EQ(error, fault);
      } else if (error.find("invalid JSON") != std::string::npos) {
        fault = error;
        ++poisoned;
      }
    }
  }
  EXPECT_GT(poisoned, 5000) << "most generated inputs should be malformed";
  EXPECT_GT(whole, 300) << "some should be JSON";
}

TEST(Args, KeysWrittenWithEscapesAreKeysLikeAnyOther) {
  Args args("cmd", R"({"id":7,"p\u0061th":"x","\u0072ecursive":true,"a\"b":1,"\ud83d\ude00":"smile",)"
                   R"("r\u0065quest":{"k":1},"x\u0079":"plain","xy":"second"})");
  EXPECT_EQ(args.text("path").value(), "x");
  EXPECT_EQ(args.integer("id").value(), 7) << "a plain key after an escaped one";
  EXPECT_EQ(args.boolean("recursive").value(), true);
  EXPECT_EQ(args.integer("a\"b").value(), 1);
  EXPECT_EQ(args.text("\xf0\x9f\x98\x80").value(), "smile");
  EXPECT_EQ(args.object("request").value(), R"({"k":1})");
  EXPECT_EQ(args.text("path").value(), "x") << "read twice";
  EXPECT_TRUE(args.text("xy").has_value());
  EXPECT_EQ(args.text("p").error(), "invalid args `p` for command `cmd`: command cmd missing required key p");
  EXPECT_EQ(args.text("pa").error(), "invalid args `pa` for command `cmd`: command cmd missing required key pa");
  EXPECT_EQ(args.text("id").value_or("number"), "number");
  EXPECT_EQ(args.text("path").value(), "x") << "after failed lookups";
}

// Strings with escapes are decoded into the reader's buffer, which has room for one decoding of
// each string in the input. Each case runs on a thread of its own, whose reader is sized for this
// input alone, so a second decoding would run past the buffer's end.
TEST(Args, EveryReadOfAKeyGivesTheSameValue) {
  std::string long_escaped;
  std::string long_decoded;
  for (int i = 0; i < 2000; ++i) {
    long_escaped += "\\u0061\\n";
    long_decoded += "a\n";
  }
  const std::string json = R"({"p":")" + long_escaped + R"(","q":"x\ty","n":1,"plain":"abc","r":{"k":"\u0062"}})";
  struct Read {
    const char* key;
    std::string value;  // the text, or the object's text for "r", or "1" for "n"
  };
  const std::vector<Read> reads = {
      {"p", long_decoded}, {"q", "x\ty"}, {"n", "1"}, {"plain", "abc"}, {"r", R"({"k":"\u0062"})"}};
  const std::vector<std::vector<int>> orders = {
      {0, 0, 0, 0}, {0, 1, 0, 1, 0}, {3, 0, 2, 1, 0, 4, 0}, {4, 1, 1, 0, 2, 0, 3, 1}};
  for (const auto& order : orders) {
    std::thread([&] {
      Args args("cmd", json);
      const char* first_p = nullptr;
      for (int round = 0; round < 25; ++round) {
        for (int i : order) {
          const auto& read = reads[static_cast<std::size_t>(i)];
          SCOPED_TRACE(read.key);
          if (std::string_view(read.key) == "n") {
            EXPECT_EQ(args.integer(read.key).value(), 1);
          } else if (std::string_view(read.key) == "r") {
            EXPECT_EQ(args.object(read.key).value(), read.value);
          } else {
            auto text = args.text(read.key);
            ASSERT_TRUE(text.has_value()) << text.error();
            ASSERT_EQ(*text, read.value);
            if (i == 0) {
              if (first_p == nullptr) first_p = text->data();
              EXPECT_EQ(text->data(), first_p) << "decoded once, handed out again";
            }
          }
        }
      }
    }).join();
  }
}

// A key given twice names its first field, whatever was read before and however it is spelled.
TEST(Args, AKeyGivenTwiceNamesItsFirstField) {
  const char* json = R"({"a":"first","b":2,"\u0061":"second","c":"x","a":"third"})";
  const std::vector<std::vector<const char*>> orders = {
      {"a", "a"}, {"b", "a"}, {"c", "a", "b", "a"}, {"a", "c", "a"}, {"missing", "a"}};
  for (const auto& order : orders) {
    Args args("cmd", json);
    for (const char* key : order) {
      SCOPED_TRACE(key);
      if (std::string_view(key) == "a") {
        EXPECT_EQ(args.text(key).value(), "first");
      } else if (std::string_view(key) == "b") {
        EXPECT_EQ(args.integer(key).value(), 2);
      } else if (std::string_view(key) == "c") {
        EXPECT_EQ(args.text(key).value(), "x");
      } else {
        EXPECT_FALSE(args.text(key).has_value());
      }
    }
  }
  Args escaped_first("cmd", R"({"x\u0079":"escaped","xy":"plain"})");
  EXPECT_EQ(escaped_first.text("xy").value(), "escaped");
  EXPECT_EQ(escaped_first.text("xy").value(), "escaped");
}

TEST(Args, PaddedInputIsReadInPlace) {
  std::string buffer = R"({"data":"QUJD"})";
  auto size = buffer.size();
  buffer.resize(size + kArgsPadding);
  Args args("x", std::string_view(buffer.data(), size), Args::Padding::present);
  auto data = args.text("data").value();
  EXPECT_EQ(data, "QUJD");
}

}  // namespace
}  // namespace vexa
