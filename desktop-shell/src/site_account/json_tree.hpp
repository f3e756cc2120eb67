#pragma once
// A JSON value read without loss: object members keep their source order (duplicates
// included, so strict readers can refuse them), integers keep every digit whatever their size,
// other numbers are held in their shortest round-trip form, and numbers beyond a double in
// their source text. Storage is flat, so neither reading nor writing recurses, however deep
// the document nests.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::site {

class JsonTree {
 public:
  // `huge` is a number beyond a double: readers skip it like any unread value, and
  // write_sorted, which cannot write it back as a double, refuses the document.
  enum class Kind : std::uint8_t { null, boolean, integer, real, huge, string, array, object };

  struct Value {
    Kind kind = Kind::null;
    std::uint32_t ref = 0;  // boolean: 0/1; integer, real, huge, string: text index; containers: index
  };

  struct Member {
    std::uint32_t key = 0;  // text index; unused in arrays
    Value value;
  };

  // Nothing when `json` is not one complete JSON value.
  static std::optional<JsonTree> parse(std::string_view json);

  Value root() const { return root_; }
  std::string_view text(Value v) const { return texts_[v.ref]; }
  std::string_view key(const Member& m) const { return texts_[m.key]; }
  std::span<const Member> members(Value container) const {
    const auto& r = containers_[container.ref];
    return std::span<const Member>(members_).subspan(r.begin, r.count);
  }

  // The last member named `key`, as a reader that keeps the last duplicate sees it.
  std::optional<Value> find(Value object, std::string_view key) const;
  // The value as a signed 64-bit integer, when it is an integer that fits.
  std::optional<std::int64_t> as_int64(Value v) const;

  // Replaces every member named `key` of the top-level object with one integer member.
  void set_root_integer(std::string_view key, std::int64_t number);

  // Compact JSON with the members of every object in ascending byte order of their keys
  // (the last of duplicate keys wins). Nothing when a number written is beyond a double.
  std::optional<std::string> write_sorted() const;

 private:
  friend class JsonTreeBuilder;
  std::uint32_t add_text(std::string text);

  struct Range {
    std::uint32_t begin = 0, count = 0;
  };

  Value root_;
  std::vector<std::string> texts_;
  std::vector<Member> members_;     // each container's members together, in source order
  std::vector<Range> containers_;   // where in members_ each container's members are
  std::size_t source_size_ = 0;
};

// Appends `text` (valid UTF-8) as a JSON string: quotes, backslashes and control characters
// escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

// The shortest decimal form that reads back as `number` (finite), always with a fraction or
// an exponent: 0.1, 1e300, -0.0, 100.0.
std::string format_real(double number);

}  // namespace vexa::site
