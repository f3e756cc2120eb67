#pragma once
// Text forms the configuration must hold: semantic versions, web addresses, names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::configgen {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// Semantic Versioning 2.0.0, strictly: no leading zeros, no empty identifiers.
std::optional<Version> parse_semver(std::string_view text);

struct Url {
  std::string scheme, host, path;
  int port = 0;  // 0: the scheme's default
};
// http or https, a host (name, IPv4 or [IPv6]), an optional port, an optional path. No user
// info, query or fragment.
std::optional<Url> parse_url(std::string_view text);

// Standard Base64 with padding; the decoded bytes.
std::optional<std::string> decode_base64(std::string_view text);

// "name-name" (lower-case letters, digits, single hyphens inside).
bool kebab_case(std::string_view s);
// A DNS label: letters, digits and inner hyphens, 1-63 characters.
bool dns_label(std::string_view s);

}  // namespace vexa::configgen
