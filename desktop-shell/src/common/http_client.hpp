#pragma once
// A small blocking HTTP client over libcurl: one fresh easy handle per request, nothing pooled.
// The caller's headers are sent exactly as given (curl adds only Host and Content-Length), the
// time limit covers the whole exchange, and a status of 400 or above is a failure that still
// carries the status and the body.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::http {

// Header values may hold API keys or bearer tokens: every copy is wiped when it is destroyed.
struct Header {
  std::string name;
  std::string value;

  Header(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Header(const Header&) = default;
  Header(Header&&) noexcept = default;
  Header& operator=(const Header&) = default;
  Header& operator=(Header&&) noexcept = default;
  ~Header();
};

// `prefix` then `secret` as one header value, built in one reserved buffer: no reallocation
// leaves an unwiped partial copy of the secret behind.
inline Header secret_header(std::string name, std::string_view prefix, std::string_view secret) {
  std::string value;
  value.reserve(prefix.size() + secret.size());
  value.append(prefix).append(secret);
  return Header(std::move(name), std::move(value));
}

enum class BodyMode {
  read,     // collect the body as text (or hand it to `sink`)
  ignore,   // stop as soon as the final status line and headers have arrived
  read_if_success,  // like read for a final status of 200-299; any other is never read (as ignore)
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;         // sent in this order
  std::optional<std::string> body;     // request body; none = no body
  std::chrono::milliseconds timeout{30'000};            // whole exchange, body included
  std::optional<std::chrono::milliseconds> connect_timeout;
  BodyMode body_mode = BodyMode::read;
  // Larger bodies fail as `too_large` (0 = no limit).
  std::size_t max_body_bytes = 0;
  // When set, body bytes go here instead of into Response::body; false aborts the transfer.
  std::function<bool(std::string_view chunk)> sink;
  // Polled while the transfer runs (also when no data moves); false aborts it. A shell that
  // starts to exit aborts every transfer the same way.
  std::function<bool()> keep_going;
};

struct Response {
  long status = 0;
  std::string body;   // empty with BodyMode::ignore or a sink
};

enum class FailureKind {
  timeout,     // the overall (or connect) time limit passed
  connect,     // name lookup or connection failed
  status,      // the server answered with a status of 400 or above
  too_large,   // the body exceeded max_body_bytes
  aborted,     // the sink or keep_going asked to stop, or the shell is exiting
  other,       // TLS, transfer, protocol and every other transport failure
};

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string text;   // curl's description, or "HTTP status N"
  long status = 0;    // for `status`, and whenever a status had arrived before the failure
  std::string body;   // for `status` with BodyMode::read and no sink
};

using Outcome = std::expected<Response, Failure>;

Outcome perform(const Request& request);

}  // namespace vexa::http
