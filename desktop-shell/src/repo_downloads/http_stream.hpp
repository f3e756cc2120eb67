#pragma once
// One HTTP GET whose reply body is handed over chunk by chunk (at most 64 KiB each) as it
// arrives; the time limit covers the whole exchange, body included.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::repo {

struct HttpHead {
  std::optional<std::uint64_t> content_length;  // as announced, when it reads as a number
};

class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Once the final reply's headers are in, before any body byte. An error ends the request.
  virtual Result<void> on_head(const HttpHead& head) = 0;
  virtual Result<void> on_chunk(std::span<const std::byte> chunk) = 0;
};

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout{};
};

struct HttpFailure {
  enum class Kind {
    no_reply,   // connection, name resolution, TLS, time limit before the headers
    status,     // the reply's status is 400 or above
    body_read,  // the body broke off (or the time limit ran out) after the headers
    sink,       // the sink refused; `text` is its error
  };
  Kind kind = Kind::no_reply;
  long status = 0;
  std::string text;
};

std::expected<void, HttpFailure> http_get_stream(const HttpGet& request, HttpBodySink& sink);

// Content-Length as an unsigned decimal: one leading "+" allowed; anything else (empty, a lone
// sign, another character, more than 64 bits) is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace vexa::repo
