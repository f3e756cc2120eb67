#include "site_account/json_tree.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

namespace vexa::site {

// Builds the flat tree from nlohmann's event parser, which does not recurse either.
class JsonTreeBuilder {
 public:
  using json = nlohmann::json;
  static constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();

  explicit JsonTreeBuilder(JsonTree& tree) : tree_(tree) {}

  bool null() { return add({JsonTree::Kind::null, 0}); }
  bool boolean(bool b) { return add({JsonTree::Kind::boolean, b ? 1u : 0u}); }
  bool number_integer(json::number_integer_t n) { return add_integer(n); }
  bool number_unsigned(json::number_unsigned_t n) { return add_integer(n); }
  bool number_float(json::number_float_t n, const json::string_t& token) {
    // Integers beyond 64 bits arrive here too: keep their digits.
    if (token.find_first_of(".eE") == std::string::npos) {
      return add({JsonTree::Kind::integer, tree_.add_text(token)});
    }
    if (!std::isfinite(n)) return false;
    return add({JsonTree::Kind::real, tree_.add_text(format_real(n))});
  }
  bool string(json::string_t& s) { return add({JsonTree::Kind::string, tree_.add_text(std::move(s))}); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonTree::Kind::object); }
  bool key(json::string_t& k) {
    pending_key_ = tree_.add_text(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonTree::Kind::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <class N>
  bool add_integer(N n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return add({JsonTree::Kind::integer, tree_.add_text(std::string(buf, r.ptr))});
  }

  bool add(JsonTree::Value v) {
    if (open_.empty()) {
      tree_.root_ = v;
    } else {
      tree_.containers_[open_.back()].push_back({pending_key_, v});
      pending_key_ = kNoKey;
    }
    return true;
  }

  bool open(JsonTree::Kind kind) {
    const auto index = static_cast<std::uint32_t>(tree_.containers_.size());
    tree_.containers_.emplace_back();
    add({kind, index});
    open_.push_back(index);
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  JsonTree& tree_;
  std::vector<std::uint32_t> open_;
  std::uint32_t pending_key_ = kNoKey;
};

std::optional<JsonTree> JsonTree::parse(std::string_view json) {
  // Every text and container takes at least one byte of input, so 32-bit indices suffice.
  if (json.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  JsonTree tree;
  JsonTreeBuilder builder(tree);
  try {
    if (!nlohmann::json::sax_parse(json.data(), json.data() + json.size(), &builder)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return tree;
}

std::uint32_t JsonTree::add_text(std::string text) {
  texts_.push_back(std::move(text));
  return static_cast<std::uint32_t>(texts_.size() - 1);
}

std::optional<JsonTree::Value> JsonTree::find(Value object, std::string_view key) const {
  if (object.kind != Kind::object) return std::nullopt;
  const auto& list = members(object);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (texts_[it->key] == key) return it->value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> JsonTree::as_int64(Value v) const {
  if (v.kind != Kind::integer) return std::nullopt;
  const auto t = text(v);
  std::int64_t n = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return std::nullopt;
  return n;
}

void JsonTree::set_root_integer(std::string_view key, std::int64_t number) {
  if (root_.kind != Kind::object) return;
  auto& list = containers_[root_.ref];
  std::erase_if(list, [&](const Member& m) { return texts_[m.key] == key; });
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, number);
  const auto key_index = add_text(std::string(key));
  list.push_back({key_index, {Kind::integer, add_text(std::string(buf, r.ptr))}});
}

std::string JsonTree::write_sorted() const {
  struct Frame {
    const std::vector<Member>* list;
    std::vector<std::uint32_t> order;  // member positions to write, in output order
    std::size_t next = 0;
    bool object = false;
  };
  std::string out;
  std::vector<Frame> stack;

  auto open = [&](Value v) {
    const bool object = v.kind == Kind::object;
    const auto& list = containers_[v.ref];
    Frame f{.list = &list, .order = {}, .next = 0, .object = object};
    f.order.resize(list.size());
    std::iota(f.order.begin(), f.order.end(), 0u);
    if (object) {
      std::ranges::stable_sort(f.order, [&](std::uint32_t a, std::uint32_t b) {
        return texts_[list[a].key] < texts_[list[b].key];
      });
      // Of equal keys the last one given stays, as when the document is read into a map.
      std::vector<std::uint32_t> kept;
      kept.reserve(f.order.size());
      for (std::size_t i = 0; i < f.order.size(); ++i) {
        const bool superseded = i + 1 < f.order.size() &&
                                texts_[list[f.order[i]].key] == texts_[list[f.order[i + 1]].key];
        if (!superseded) kept.push_back(f.order[i]);
      }
      f.order = std::move(kept);
    }
    out.push_back(object ? '{' : '[');
    stack.push_back(std::move(f));
  };

  auto scalar = [&](Value v) {
    switch (v.kind) {
      case Kind::null: out.append("null"); break;
      case Kind::boolean: out.append(v.ref != 0 ? "true" : "false"); break;
      case Kind::integer:
      case Kind::real: out.append(texts_[v.ref]); break;
      case Kind::string: append_json_string(out, texts_[v.ref]); break;
      case Kind::array:
      case Kind::object: break;
    }
  };

  auto write = [&](Value v) {
    if (v.kind == Kind::array || v.kind == Kind::object) {
      open(v);
    } else {
      scalar(v);
    }
  };

  write(root_);
  while (!stack.empty()) {
    auto& f = stack.back();
    if (f.next == f.order.size()) {
      out.push_back(f.object ? '}' : ']');
      stack.pop_back();
      continue;
    }
    const Member& m = (*f.list)[f.order[f.next]];
    if (f.next > 0) out.push_back(',');
    ++f.next;
    if (f.object) {
      append_json_string(out, texts_[m.key]);
      out.push_back(':');
    }
    write(m.value);  // may grow the stack: `f` is not used after this
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text, run);
  out.push_back('"');
}

std::string format_real(double number) {
  // Shortest digits first ("d.ddde±x"), then laid out: plain decimals for exponents from
  // -5 to 15, scientific notation outside that range.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr);
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (std::size_t j = i; j < e_pos; ++j) {
    if (sci[j] != '.') digits.push_back(sci[j]);
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out.append(digits).append(static_cast<std::size_t>(point - length), '0').append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.append(std::to_string(point - 1));
  }
  return out;
}

}  // namespace vexa::site
