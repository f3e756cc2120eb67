#include "site_account/site_url.hpp"

#include <algorithm>

#include "common/unicode.hpp"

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

// An "@" before the path would make what looks like the loopback host user info in front of
// another host, reached in the clear with the password.
bool has_user_info(std::string_view after_host) {
  const auto authority_end = std::min(after_host.find('/'), after_host.size());
  return after_host.substr(0, authority_end).find('@') != std::string_view::npos;
}

}  // namespace

Result<std::string> normalize_site_url(std::string_view entered) {
  std::string_view text = unicode::trim_white_space(entered);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return fail("empty_url");

  if (text.starts_with(kHttps)) {
    const auto rest = text.substr(kHttps.size());
    if (rest.empty() || unicode::has_white_space(rest)) return fail("bad_url");
    return std::string(text);
  }
  if (text.starts_with(kHttp)) {
    const auto rest = text.substr(kHttp.size());
    const auto host = http_host(rest);
    if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return fail("https_required");
    if (has_user_info(rest.substr(host.size()))) return fail("https_required");
    return std::string(text);
  }
  return fail("bad_url");
}

}  // namespace vexa::site
