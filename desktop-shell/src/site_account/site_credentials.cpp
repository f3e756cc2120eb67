#include "site_account/site_credentials.hpp"

namespace vexa::site {

Result<KeychainEntry> open_site_entry(std::string_view user) {
  auto entry = keychain_entry(user);
  if (!entry) return fail(entry.error().text());
  return std::move(*entry);
}

Result<void> keychain_write(std::string_view user, std::string_view value) {
  auto entry = open_site_entry(user);
  if (!entry) return fail(std::move(entry.error()));
  auto written = entry->write_secret(value);
  if (!written) return fail(written.error().text());
  return {};
}

std::optional<SecretString> keychain_read(std::string_view user) {
  auto entry = open_site_entry(user);
  if (!entry) return std::nullopt;
  auto secret = entry->read_secret();
  if (!secret || secret->empty()) return std::nullopt;
  return std::move(*secret);
}

Result<SiteCredentials> load_site_credentials() {
  auto url = keychain_read(kUrlEntry);
  auto token = keychain_read(kTokenEntry);
  if (!url || !token) return fail("not_logged_in");
  return SiteCredentials{.base_url = std::string(url->view()), .token = std::move(*token)};
}

}  // namespace vexa::site
