#pragma once
// The per-user secret store (the Secret Service on Linux): one text secret per (service, user)
// pair. Secrets handed out live in SecretString, which wipes its memory when released.
#include <expected>
#include <string>
#include <string_view>

namespace vexa::platform {

// A text that holds a secret. Every buffer it owned is overwritten with zeros before release;
// copies are explicit so none is made by accident.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString();

  SecretString copy() const { return SecretString(view()); }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  // For building a larger secret in place (e.g. a header value). Reserve first: a reallocation
  // would leave the old buffer unwiped.
  std::string& raw() { return text_; }

 private:
  void wipe() noexcept;
  std::string text_;
};

enum class SecretStoreError {
  no_entry,        // nothing stored under the pair
  not_reachable,   // no secret service to talk to (no session bus, service not running)
  bad_encoding,    // the stored secret is not valid UTF-8 text
  general,         // anything else the store reported
};

struct SecretStoreFailure {
  SecretStoreError kind = SecretStoreError::general;
  std::string description;
};

template <class T>
using StoreResult = std::expected<T, SecretStoreFailure>;

// Each call talks to the store synchronously on the caller's thread.
StoreResult<SecretString> secret_lookup(std::string_view service, std::string_view user);
// Creates the item or replaces the secret of the existing one; `label` is what key managers show.
StoreResult<void> secret_store(std::string_view service, std::string_view user, std::string_view label,
                               std::string_view secret);
StoreResult<void> secret_clear(std::string_view service, std::string_view user);

}  // namespace vexa::platform
