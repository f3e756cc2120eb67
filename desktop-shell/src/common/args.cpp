#include "common/args.hpp"

#include <simdjson.h>
#include <string.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

static_assert(vexa::kArgsPadding >= simdjson::SIMDJSON_PADDING);

namespace vexa {
namespace {

// Parsers keep their buffers between commands: a fresh buffer for a 64 MiB argument costs
// more in page faults than the parse itself.
std::vector<std::unique_ptr<simdjson::ondemand::parser>>& parser_pool() {
  thread_local std::vector<std::unique_ptr<simdjson::ondemand::parser>> pool;
  return pool;
}

std::string_view type_name(simdjson::ondemand::json_type t) {
  using simdjson::ondemand::json_type;
  switch (t) {
    case json_type::array: return "a sequence";
    case json_type::object: return "a map";
    case json_type::number: return "a number";
    case json_type::string: return "a string";
    case json_type::boolean: return "a boolean";
    case json_type::null: return "null";
  }
  return "a value";
}

// Whether the key written at `raw` (just after its opening quote; the input is known to close it)
// is `key`. Scanning stops early: each byte of `key` takes at most six bytes to write, so a key
// of any length in the input costs no more than the one asked for.
bool key_equals(const char* raw, std::string_view key) {
  std::size_t end = 0;
  bool escaped = false;
  const std::size_t limit = 6 * key.size() + 1;
  for (; raw[end] != '"'; ++end) {
    if (end >= limit) return false;
    if (raw[end] == '\\') {
      escaped = true;
      ++end;  // the escaped character, which may be a quote
    }
  }
  if (!escaped) return std::string_view(raw, end) == key;
  std::string token;
  token.reserve(end + 2);
  token.append("\"").append(raw, end).append("\"");
  auto decoded = nlohmann::json::parse(token, nullptr, false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

// The full check of a nested object, as JSON by the rules of nlohmann's parser, which reads it
// next. simdjson's DOM parser reads it in place (it sits inside the padded buffer) and is fast,
// but it refuses integers beyond 64 bits and nesting deeper than 1,024 levels, which nlohmann
// reads: it refuses a number only when its double is infinite, and keeps its nesting on the heap.
// Such a refusal is weighed again by nlohmann itself.
simdjson::error_code validate_json(std::string_view text) {
  simdjson::dom::parser parser;
  auto e = parser.parse(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false).error();
  if (e != simdjson::NUMBER_ERROR && e != simdjson::DEPTH_ERROR) return e;
  if (nlohmann::json::accept(text)) return simdjson::SUCCESS;
  // Depth is no fault to nlohmann: what it refused lies elsewhere.
  return e == simdjson::DEPTH_ERROR ? simdjson::TAPE_ERROR : e;
}

}  // namespace

struct Args::Impl {
  std::unique_ptr<simdjson::ondemand::parser> parser;
  simdjson::padded_string copy;
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  bool is_object = false;
  // Strings unescaped into the parser's own buffer, by where they stand in the input. The buffer
  // has room for one decoding of each string in the input, so a string read again is handed out
  // from here, never decoded again. They may hold keys or passwords and the buffer outlives the
  // command, so they are wiped when the arguments are released.
  struct Decoded {
    const char* at;
    std::string_view text;
  };
  std::vector<Decoded> decoded;

  ~Impl() {
    for (const auto& d : decoded) ::explicit_bzero(const_cast<char*>(d.text.data()), d.text.size());
    if (copy.size() != 0) ::explicit_bzero(copy.data(), copy.size());
    if (parser) parser_pool().push_back(std::move(parser));
  }

  // The rejection once the input turned out malformed. simdjson abandons its iterator then (the
  // parser it points to is gone), so nothing may be read from `doc` any more.
  std::string failure;
  simdjson::error_code fault = simdjson::SUCCESS;

  enum class Found { yes, no, broken };

  // Finds `key` in the argument object (never found when the arguments are no object). A key
  // names its first field in the input, however either is spelled ("p\u0061th" is "path") and
  // whatever was read before: every lookup starts from the object's beginning, so a key given
  // twice names one field, always the same. Fields before it are passed over by their tokens,
  // so a long string on the way costs nothing.
  Found find(std::string_view key, simdjson::ondemand::value& out) {
    if (fault != simdjson::SUCCESS) return Found::broken;
    if (!is_object) return Found::no;
    bool has_fields = false;
    if (auto e = obj.reset().get(has_fields)) return broken(e);
    for (auto item : obj) {
      simdjson::ondemand::field field;
      if (auto e = std::move(item).get(field)) return broken(e);
      if (key_equals(field.key().raw(), key)) {
        out = field.value();
        return Found::yes;
      }
    }
    return Found::no;
  }

  Found broken(simdjson::error_code e) {
    fault = e;
    return Found::broken;
  }

  // The getter's rejection when `key` cannot be read: missing, or the input's fault, which
  // every later getter repeats.
  std::string lookup(const Args& args, std::string_view key, simdjson::ondemand::value& out) {
    switch (find(key, out)) {
      case Found::yes: return {};
      case Found::no: return args.missing(key);
      case Found::broken: break;
    }
    return malformed(args, key, fault);
  }

  // As lookup, and also the rejection when the value is not of type `want` (`want_text` names
  // it in the message).
  std::string typed(const Args& args, std::string_view key, simdjson::ondemand::json_type want,
                    std::string_view want_text, simdjson::ondemand::value& out) {
    if (auto e = lookup(args, key, out); !e.empty()) return e;
    auto t = out.type();
    if (t.error()) return malformed(args, key, t.error());
    if (t.value_unsafe() != want) {
      return args.wrong_type(key, std::string(type_name(t.value_unsafe())) + ", expected " + std::string(want_text));
    }
    return {};
  }

  std::string malformed(const Args& args, std::string_view key, simdjson::error_code e) {
    if (failure.empty()) {
      fault = e;
      failure = "invalid args `";
      failure.append(key).append("` for command `").append(args.command()).append("`: invalid JSON: ");
      failure.append(simdjson::error_message(e));
    }
    return failure;
  }
};

Args::Args(std::string_view command, std::string_view json, Padding padding)
    : command_(command), json_(json), impl_(std::make_unique<Impl>()) {
  auto& pool = parser_pool();
  if (!pool.empty()) {
    impl_->parser = std::move(pool.back());
    pool.pop_back();
  } else {
    impl_->parser = std::make_unique<simdjson::ondemand::parser>();
  }
  simdjson::padded_string_view input;
  if (padding == Padding::present) {
    input = simdjson::padded_string_view(json.data(), json.size(), json.size() + kArgsPadding);
  } else {
    impl_->copy = simdjson::padded_string(json);
    input = impl_->copy;
  }
  auto doc = impl_->parser->iterate(input);
  if (doc.error()) {
    impl_->fault = doc.error();
    return;
  }
  impl_->doc = std::move(doc.value_unsafe());
  auto obj = impl_->doc.get_object();
  if (obj.error()) return;
  impl_->obj = obj.value_unsafe();
  impl_->is_object = true;
}

Args::~Args() = default;
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;

std::string Args::missing(std::string_view key) const {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command_).append("`: command ");
  s.append(command_).append(" missing required key ").append(key);
  return s;
}

std::string Args::wrong_type(std::string_view key, std::string_view expected) const {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command_).append("`: invalid type: ");
  s.append(expected);
  return s;
}

Result<std::string_view> Args::text(std::string_view key) {
  simdjson::ondemand::value v;
  if (auto e = impl_->typed(*this, key, simdjson::ondemand::json_type::string, "a string", v); !e.empty()) {
    return fail(std::move(e));
  }
  // A string without escapes (Base64 file contents, paths) is handed out as a view of the input
  // itself: no copy of what may be hundreds of megabytes.
  std::string_view token = v.raw_json_token();
  {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
      token.remove_suffix(1);
    }
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      auto body = token.substr(1, token.size() - 2);
      if (std::memchr(body.data(), '\\', body.size()) == nullptr) return body;
    }
  }
  for (const auto& d : impl_->decoded) {
    if (d.at == token.data()) return d.text;
  }
  std::string_view out;
  if (auto e = v.get_string().get(out)) return fail(impl_->malformed(*this, key, e));
  impl_->decoded.push_back({token.data(), out});
  return out;
}

Result<bool> Args::boolean(std::string_view key) {
  simdjson::ondemand::value v;
  if (auto e = impl_->typed(*this, key, simdjson::ondemand::json_type::boolean, "a boolean", v); !e.empty()) {
    return fail(std::move(e));
  }
  bool out = false;
  if (auto e = v.get_bool().get(out)) return fail(impl_->malformed(*this, key, e));
  return out;
}

Result<std::int64_t> Args::integer(std::string_view key) {
  simdjson::ondemand::value v;
  if (auto e = impl_->typed(*this, key, simdjson::ondemand::json_type::number, "an integer", v); !e.empty()) {
    return fail(std::move(e));
  }
  std::int64_t out = 0;
  auto e = v.get_int64().get(out);
  // A fraction, an exponent or more digits than fit is a number, just not an integer.
  if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE) {
    return fail(wrong_type(key, "a number, expected an integer"));
  }
  if (e) return fail(impl_->malformed(*this, key, e));
  return out;
}

Result<std::string_view> Args::object(std::string_view key) {
  simdjson::ondemand::value v;
  if (auto e = impl_->typed(*this, key, simdjson::ondemand::json_type::object, "a map", v); !e.empty()) {
    return fail(std::move(e));
  }
  simdjson::ondemand::object obj;
  std::string_view raw;
  if (auto e = v.get_object().get(obj)) return fail(impl_->malformed(*this, key, e));
  if (auto e = obj.raw_json().get(raw)) return fail(impl_->malformed(*this, key, e));
  // On Demand passes over a value it is not asked to read by its brackets alone, so the text
  // may be anything in between; and once it was not JSON, the iterator's state is not one that
  // simdjson's later lookups may meet. Checked whole, then, and poisoning the reader if bad.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  if (auto e = validate_json(raw)) return fail(impl_->malformed(*this, key, e));
  return raw;
}

}  // namespace vexa
