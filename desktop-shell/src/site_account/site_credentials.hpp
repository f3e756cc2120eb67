#pragma once
// The two credential entries of the site account: its base address and its bearer token.
#include <optional>
#include <string>
#include <string_view>

#include "ai_complete/keychain.hpp"
#include "common/result.hpp"

namespace vexa::site {

inline constexpr std::string_view kUrlEntry = "site-account:url";
inline constexpr std::string_view kTokenEntry = "site-account:token";

// The entry, or "keychain:" and the store's description.
Result<KeychainEntry> open_site_entry(std::string_view user);

struct SiteCredentials {
  std::string base_url;
  SecretString token;
};

// Both entries, or "not_logged_in" when either is absent.
Result<SiteCredentials> load_site_credentials();

}  // namespace vexa::site
