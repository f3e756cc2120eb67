#pragma once
// The page's argument object of one command, read lazily with simdjson On-Demand so that a
// string of hundreds of megabytes is never copied through a DOM. Getters produce the bridge's
// own rejection text, naming the command and the key.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa {

inline constexpr std::size_t kArgsPadding = 64;

class Args {
 public:
  enum class Padding { none, present };
  // `json` must stay alive and unchanged while the Args is used. With Padding::present the
  // caller guarantees kArgsPadding readable bytes after it, and nothing is copied.
  Args(std::string_view command, std::string_view json, Padding padding = Padding::none);
  ~Args();
  Args(Args&&) noexcept;
  Args& operator=(Args&&) noexcept;

  std::string_view command() const { return command_; }
  std::string_view json() const { return json_; }

  // A JSON string. The view stays valid while this Args lives.
  Result<std::string_view> text(std::string_view key);
  Result<bool> boolean(std::string_view key);
  Result<std::int64_t> integer(std::string_view key);
  // The raw JSON text of an object-valued key, for commands that read a structured record.
  Result<std::string_view> object(std::string_view key);

  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, std::string_view expected) const;

 private:
  struct Impl;
  std::string_view command_;
  std::string_view json_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa
