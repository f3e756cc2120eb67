#include "site_account/site_credentials.hpp"

namespace vexa::site {

Result<KeychainEntry> open_site_entry(std::string_view user) {
  auto entry = keychain_entry(user);
  if (!entry) return fail(entry.error().text());
  return std::move(*entry);
}

Result<SiteCredentials> load_site_credentials() {
  auto url = keychain_read(kUrlEntry);
  auto token = keychain_read(kTokenEntry);
  if (!url || !token) return fail("not_logged_in");
  return SiteCredentials{.base_url = std::string(url->view()), .token = std::move(*token)};
}

}  // namespace vexa::site
