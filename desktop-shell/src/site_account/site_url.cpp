#include "site_account/site_url.hpp"

#include <algorithm>

#include "common/unicode.hpp"
#include "site_account/text.hpp"

namespace vexa::site {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

// The host of an http address: up to the first "/" or the first ":" outside square brackets.
std::string_view http_host(std::string_view rest) {
  bool in_brackets = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == '/' || (c == ':' && !in_brackets)) return rest.substr(0, i);
  }
  return rest;
}

// What follows the host up to the path must be nothing or a port. Anything else (user info
// such as "localhost:80@example.com") would let the client reach another host in the clear.
bool plain_port(std::string_view after_host) {
  const auto authority_end = std::min(after_host.find('/'), after_host.size());
  const auto port = after_host.substr(0, authority_end);
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return std::ranges::all_of(port.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<std::string> normalize_site_url(std::string_view entered) {
  std::string_view text = unicode::trim_white_space(entered);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return fail("empty_url");

  if (text.starts_with(kHttps)) {
    const auto rest = text.substr(kHttps.size());
    if (rest.empty() || has_white_space(rest)) return fail("bad_url");
    return std::string(text);
  }
  if (text.starts_with(kHttp)) {
    const auto rest = text.substr(kHttp.size());
    const auto host = http_host(rest);
    if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return fail("https_required");
    if (!plain_port(rest.substr(host.size()))) return fail("https_required");
    return std::string(text);
  }
  return fail("bad_url");
}

}  // namespace vexa::site
