#pragma once
// Credential entries: one secret text per user name under the program's service name, kept in
// the user's secret store. Nothing is cached; every caller opens the entries it needs.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/secret_store.hpp"

namespace vexa {

using platform::SecretString;

inline constexpr std::string_view SERVICE_NAME = "Vexa Studio";
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

enum class KeychainFailureKind {
  no_entry,            // read or delete of a user name that holds nothing
  store_not_reachable, // no secret service to talk to
  bad_encoding,        // the stored secret does not decode as text
  too_long,            // a name or secret beyond the store's limits
  general,             // any other store failure
};

struct KeychainFailure {
  KeychainFailureKind kind = KeychainFailureKind::general;
  std::string description;

  // The text every caller passes on to the page.
  std::string text() const { return "keychain:" + description; }
};

template <class T>
using KeychainResult = std::expected<T, KeychainFailure>;

class KeychainEntry {
 public:
  std::string_view user() const { return user_; }

  KeychainResult<SecretString> read_secret() const;
  // Creates the entry or replaces its secret. A secret over the limit leaves the store untouched.
  KeychainResult<void> write_secret(std::string_view secret) const;
  KeychainResult<void> delete_secret() const;

 private:
  friend KeychainResult<KeychainEntry> keychain_entry(std::string_view user);
  explicit KeychainEntry(std::string user) : user_(std::move(user)) {}
  std::string user_;
};

// Checks the name limits; does not touch the store.
KeychainResult<KeychainEntry> keychain_entry(std::string_view user);

// Stores `secret`; a failure to open or write gives "keychain:" and the store's description.
Result<void> keychain_write(std::string_view user, std::string_view secret);
// The stored secret; nothing on any failure and for an empty secret. Failures are not reported.
std::optional<SecretString> keychain_read(std::string_view user);

// Number of UTF-16 code units of a UTF-8 text (characters outside the BMP count twice).
std::size_t utf16_length(std::string_view utf8);

}  // namespace vexa
