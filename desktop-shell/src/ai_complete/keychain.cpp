#include "ai_complete/keychain.hpp"

namespace vexa {
namespace {

KeychainFailure from_store(platform::SecretStoreFailure f) {
  using platform::SecretStoreError;
  KeychainFailureKind kind = KeychainFailureKind::general;
  switch (f.kind) {
    case SecretStoreError::no_entry: kind = KeychainFailureKind::no_entry; break;
    case SecretStoreError::not_reachable: kind = KeychainFailureKind::store_not_reachable; break;
    case SecretStoreError::bad_encoding: kind = KeychainFailureKind::bad_encoding; break;
    case SecretStoreError::general: kind = KeychainFailureKind::general; break;
  }
  return KeychainFailure{kind, std::move(f.description)};
}

std::string label_for(std::string_view user) {
  return std::string(user) + " (" + std::string(SERVICE_NAME) + ")";
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;   // a lead byte starts a code point
    if (c >= 0xF0) ++units;            // four-byte sequences become surrogate pairs
  }
  return units;
}

KeychainResult<KeychainEntry> keychain_entry(std::string_view user) {
  if (user.size() > kMaxUserNameBytes) {
    return std::unexpected(KeychainFailure{KeychainFailureKind::too_long,
                                           "user name is longer than 513 bytes"});
  }
  return KeychainEntry(std::string(user));
}

Result<void> keychain_write(std::string_view user, std::string_view secret) {
  auto entry = keychain_entry(user);
  if (!entry) return fail(entry.error().text());
  auto written = entry->write_secret(secret);
  if (!written) return fail(written.error().text());
  return {};
}

std::optional<SecretString> keychain_read(std::string_view user) {
  auto entry = keychain_entry(user);
  if (!entry) return std::nullopt;
  auto secret = entry->read_secret();
  if (!secret || secret->empty()) return std::nullopt;
  return std::move(*secret);
}

KeychainResult<SecretString> KeychainEntry::read_secret() const {
  auto secret = platform::secret_lookup(SERVICE_NAME, user_);
  if (!secret) return std::unexpected(from_store(std::move(secret.error())));
  return std::move(*secret);
}

KeychainResult<void> KeychainEntry::write_secret(std::string_view secret) const {
  if (utf16_length(secret) > kMaxSecretUtf16Units) {
    return std::unexpected(KeychainFailure{KeychainFailureKind::too_long,
                                           "secret is longer than 1280 UTF-16 code units"});
  }
  auto stored = platform::secret_store(SERVICE_NAME, user_, label_for(user_), secret);
  if (!stored) return std::unexpected(from_store(std::move(stored.error())));
  return {};
}

KeychainResult<void> KeychainEntry::delete_secret() const {
  auto cleared = platform::secret_clear(SERVICE_NAME, user_);
  if (!cleared) return std::unexpected(from_store(std::move(cleared.error())));
  return {};
}

}  // namespace vexa
