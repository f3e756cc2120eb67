#include "site_account/json_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/unicode.hpp"

namespace vexa::site {

// A small reader of its own rather than a general JSON library: it keeps every digit of an
// integer (a SAX reader hands integers over as values, so "-0" would come back as 0) and the
// members' source order, and it does not recurse. The input is checked as
// UTF-8 once, up front, so string bytes can be copied in runs.
class JsonTreeBuilder {
 public:
  JsonTreeBuilder(JsonTree& tree, std::string_view json) : tree_(tree), in_(json) {}

  bool run() {
    for (;;) {
      skip_space();
      if (at_end()) return false;
      const char c = in_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        open(c == '{' ? JsonTree::Kind::object : JsonTree::Kind::array);
        skip_space();
        if (!at_end() && in_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
          close();
        } else if (c == '{') {
          if (!read_key()) return false;
          continue;
        } else {
          continue;
        }
      } else if (!read_scalar()) {
        return false;
      }
      // A value is complete: close containers until one wants another value.
      for (;;) {
        skip_space();
        if (open_.empty()) return at_end();
        if (at_end()) return false;
        const char next = in_[pos_++];
        const bool object = open_.back().object;
        if (next == ',') {
          if (object && !read_key()) return false;
          break;
        }
        if (next != (object ? '}' : ']')) return false;
        close();
      }
    }
  }

 private:
  struct Open {
    std::uint32_t index;
    std::size_t pending_begin;
    bool object;
  };
  static constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();

  bool at_end() const { return pos_ >= in_.size(); }

  void skip_space() {
    while (!at_end()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  void add(JsonTree::Value v) {
    if (open_.empty()) {
      tree_.root_ = v;
      return;
    }
    pending_.push_back({pending_key_, v});
    pending_key_ = kNoKey;
  }

  // Members of open containers wait on one stack; a closing container's members are the top
  // of it and move to the tree in one piece, so no container needs a list of its own.
  void open(JsonTree::Kind kind) {
    const auto index = static_cast<std::uint32_t>(tree_.containers_.size());
    tree_.containers_.emplace_back();
    add({kind, index});
    open_.push_back({index, pending_.size(), kind == JsonTree::Kind::object});
  }

  void close() {
    const Open o = open_.back();
    open_.pop_back();
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(o.pending_begin);
    tree_.containers_[o.index] = {static_cast<std::uint32_t>(tree_.members_.size()),
                                  static_cast<std::uint32_t>(pending_.end() - first)};
    tree_.members_.insert(tree_.members_.end(), first, pending_.end());
    pending_.erase(first, pending_.end());
  }

  // A member name, then the ":" before its value.
  bool read_key() {
    skip_space();
    if (at_end() || in_[pos_] != '"') return false;
    std::string key;
    if (!read_string(key)) return false;
    skip_space();
    if (at_end() || in_[pos_] != ':') return false;
    ++pos_;
    pending_key_ = tree_.add_text(std::move(key));
    return true;
  }

  bool read_scalar() {
    const char c = in_[pos_];
    if (c == '"') {
      std::string text;
      if (!read_string(text)) return false;
      add({JsonTree::Kind::string, tree_.add_text(std::move(text))});
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    for (auto [word, value] : {std::pair{std::string_view("true"), JsonTree::Value{JsonTree::Kind::boolean, 1}},
                               std::pair{std::string_view("false"), JsonTree::Value{JsonTree::Kind::boolean, 0}},
                               std::pair{std::string_view("null"), JsonTree::Value{JsonTree::Kind::null, 0}}}) {
      if (in_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        add(value);
        return true;
      }
    }
    return false;
  }

  std::size_t digits() {
    const auto start = pos_;
    while (!at_end() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ - start;
  }

  bool read_number() {
    const auto start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (at_end()) return false;
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return false;
    }
    bool integer = true;
    if (!at_end() && in_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return false;
      integer = false;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (digits() == 0) return false;
      integer = false;
    }
    const auto token = in_.substr(start, pos_ - start);
    if (integer) {
      add({JsonTree::Kind::integer, tree_.add_text(std::string(token))});
      return true;
    }
    if (const auto number = read_double(token)) {
      add({JsonTree::Kind::real, tree_.add_text(format_real(*number))});
    } else {
      add({JsonTree::Kind::huge, tree_.add_text(std::string(token))});
    }
    return true;
  }

  // Too large for a double: nothing. Too small: zero of the same sign, as strtod gives.
  static std::optional<double> read_double(std::string_view token) {
    double d = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    if (r.ec == std::errc{}) return d;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    // The decimal exponent of the first significant digit tells overflow from underflow.
    const bool negative = token.front() == '-';
    const auto mantissa_end = std::min(token.find_first_of("eE"), token.size());
    long exponent = 0;
    if (mantissa_end < token.size()) {
      auto e = token.substr(mantissa_end + 1);
      if (e.front() == '+') e.remove_prefix(1);
      if (std::from_chars(e.data(), e.data() + e.size(), exponent).ec != std::errc{}) {
        exponent = e.front() == '-' ? std::numeric_limits<long>::min() / 2 : std::numeric_limits<long>::max() / 2;
      }
    }
    const auto mantissa = token.substr(negative ? 1 : 0, mantissa_end - (negative ? 1 : 0));
    const auto point = std::min(mantissa.find('.'), mantissa.size());
    const auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
    const long position = first < point ? static_cast<long>(point - first - 1) : -static_cast<long>(first - point);
    if (exponent + position > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& out) {
    if (in_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(in_[pos_++]);
      if (v < 0) return false;
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // At the opening quote; leaves the position after the closing one.
  bool read_string(std::string& out) {
    ++pos_;
    for (;;) {
      const auto run_start = pos_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(in_, run_start, pos_ - run_start);
      if (at_end()) return false;
      const char c = in_[pos_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (at_end()) return false;
      switch (in_[pos_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (in_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  JsonTree& tree_;
  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  std::vector<JsonTree::Member> pending_;
  std::uint32_t pending_key_ = kNoKey;
};

std::optional<JsonTree> JsonTree::parse(std::string_view json) {
  // Every text and container takes at least one byte of input, so 32-bit indices suffice.
  if (json.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (!unicode::is_valid_utf8(json)) return std::nullopt;
  JsonTree tree;
  tree.source_size_ = json.size();
  if (!JsonTreeBuilder(tree, json).run()) return std::nullopt;
  return tree;
}

std::uint32_t JsonTree::add_text(std::string text) {
  texts_.push_back(std::move(text));
  return static_cast<std::uint32_t>(texts_.size() - 1);
}

std::optional<JsonTree::Value> JsonTree::find(Value object, std::string_view key) const {
  if (object.kind != Kind::object) return std::nullopt;
  const auto list = members(object);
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
  // The root's members move to the end, without the old ones of that name, plus the new one.
  auto& range = containers_[root_.ref];
  const auto begin = static_cast<std::uint32_t>(members_.size());
  for (std::uint32_t i = range.begin; i < range.begin + range.count; ++i) {
    if (texts_[members_[i].key] != key) members_.push_back(members_[i]);
  }
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, number);
  const auto key_index = add_text(std::string(key));
  members_.push_back({key_index, {Kind::integer, add_text(std::string(buf, r.ptr))}});
  range = {begin, static_cast<std::uint32_t>(members_.size()) - begin};
}

std::optional<std::string> JsonTree::write_sorted() const {
  struct Frame {
    std::size_t begin, end, next;  // this container's span of `order`
    bool object;
  };
  std::string out;
  out.reserve(source_size_ + 64);
  std::vector<std::uint32_t> order;  // member positions to write, for every open container
  std::vector<Frame> stack;

  auto key_of = [&](std::uint32_t member) -> const std::string& { return texts_[members_[member].key]; };

  auto open = [&](Value v) {
    const bool object = v.kind == Kind::object;
    const auto& range = containers_[v.ref];
    const auto begin = order.size();
    for (std::uint32_t i = 0; i < range.count; ++i) order.push_back(range.begin + i);
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(begin);
    if (object) {
      // Equal keys keep their source order, so the last one given can win.
      auto before = [&](std::uint32_t a, std::uint32_t b) {
        const int c = key_of(a).compare(key_of(b));
        return c < 0 || (c == 0 && a < b);
      };
      if (!std::is_sorted(first, order.end(), before)) std::sort(first, order.end(), before);
      auto kept = first;
      for (auto it = first; it != order.end(); ++it) {
        if (std::next(it) != order.end() && key_of(*it) == key_of(*std::next(it))) continue;
        *kept++ = *it;
      }
      order.erase(kept, order.end());
    }
    out.push_back(object ? '{' : '[');
    stack.push_back({begin, order.size(), begin, object});
  };

  bool writable = true;
  auto write = [&](Value v) {
    switch (v.kind) {
      case Kind::null: out.append("null"); break;
      case Kind::boolean: out.append(v.ref != 0 ? "true" : "false"); break;
      case Kind::integer:
      case Kind::real: out.append(texts_[v.ref]); break;
      case Kind::huge: writable = false; break;
      case Kind::string: append_json_string(out, texts_[v.ref]); break;
      case Kind::array:
      case Kind::object: open(v); break;
    }
  };

  write(root_);
  while (!stack.empty()) {
    auto& f = stack.back();
    if (f.next == f.end) {
      out.push_back(f.object ? '}' : ']');
      order.resize(f.begin);
      stack.pop_back();
      continue;
    }
    const Member& m = members_[order[f.next]];
    if (f.next > f.begin) out.push_back(',');
    ++f.next;
    if (f.object) {
      append_json_string(out, texts_[m.key]);
      out.push_back(':');
    }
    write(m.value);  // may grow the stack: `f` is not used after this
    if (!writable) return std::nullopt;
  }
  if (!writable) return std::nullopt;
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
