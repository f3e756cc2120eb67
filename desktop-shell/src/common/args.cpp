#include "common/args.hpp"

#include <simdjson.h>
#include <string.h>

#include <cstring>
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

}  // namespace

struct Args::Impl {
  std::unique_ptr<simdjson::ondemand::parser> parser;
  simdjson::padded_string copy;
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  bool is_object = false;
  // Strings unescaped into the parser's own buffer; they may hold keys or passwords and the
  // buffer outlives the command, so they are wiped when the arguments are released.
  std::vector<std::string_view> decoded;

  ~Impl() {
    for (auto text : decoded) ::explicit_bzero(const_cast<char*>(text.data()), text.size());
    if (copy.size() != 0) ::explicit_bzero(copy.data(), copy.size());
    if (parser) parser_pool().push_back(std::move(parser));
  }

  // Finds `key` in the argument object; false when absent (or when the arguments are no object).
  bool find(std::string_view key, simdjson::ondemand::value& out) {
    if (!is_object) return false;
    auto field = obj.find_field_unordered(key);
    if (field.error()) return false;
    out = field.value_unsafe();
    return true;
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
  if (doc.error()) return;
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
  if (!impl_->find(key, v)) return fail(missing(key));
  auto t = v.type();
  if (t.error() || t.value_unsafe() != simdjson::ondemand::json_type::string) {
    return fail(wrong_type(key, std::string(t.error() ? "invalid JSON" : type_name(t.value_unsafe())) +
                                    ", expected a string"));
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
  std::string_view out;
  if (v.get_string().get(out)) return fail(wrong_type(key, "invalid JSON, expected a string"));
  impl_->decoded.push_back(out);
  return out;
}

Result<bool> Args::boolean(std::string_view key) {
  simdjson::ondemand::value v;
  if (!impl_->find(key, v)) return fail(missing(key));
  bool out = false;
  if (v.get_bool().get(out)) {
    auto t = v.type();
    return fail(wrong_type(key, std::string(t.error() ? "invalid JSON" : type_name(t.value_unsafe())) +
                                    ", expected a boolean"));
  }
  return out;
}

Result<std::int64_t> Args::integer(std::string_view key) {
  simdjson::ondemand::value v;
  if (!impl_->find(key, v)) return fail(missing(key));
  std::int64_t out = 0;
  if (v.get_int64().get(out)) {
    auto t = v.type();
    return fail(wrong_type(key, std::string(t.error() ? "invalid JSON" : type_name(t.value_unsafe())) +
                                    ", expected an integer"));
  }
  return out;
}

Result<std::string_view> Args::object(std::string_view key) {
  simdjson::ondemand::value v;
  if (!impl_->find(key, v)) return fail(missing(key));
  auto t = v.type();
  if (t.error() || t.value_unsafe() != simdjson::ondemand::json_type::object) {
    return fail(wrong_type(key, std::string(t.error() ? "invalid JSON" : type_name(t.value_unsafe())) +
                                    ", expected a map"));
  }
  simdjson::ondemand::object obj;
  std::string_view raw;
  if (v.get_object().get(obj) || obj.raw_json().get(raw)) {
    return fail(wrong_type(key, "invalid JSON, expected a map"));
  }
  return raw;
}

}  // namespace vexa
