#include "platform/secret_store.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>

#include "common/unicode.hpp"

namespace vexa::platform {

void SecretString::wipe() noexcept {
  OPENSSL_cleanse(text_.data(), text_.capacity());
  text_.clear();
}

SecretString::SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
  other.wipe();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

SecretString::~SecretString() { wipe(); }

namespace {

struct ErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.vexastudio.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

// Errors raised while reaching the service (no bus, dead socket, nobody owning the secrets name)
// rather than by the service itself.
bool unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NOT_SUPPORTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

SecretStoreFailure from_gerror(GError* raw) {
  ErrorPtr e(raw);
  if (!e) return {SecretStoreError::general, "unknown secret service error"};
  std::string message = e->message != nullptr ? e->message : "secret service error";
  if (unreachable(e.get())) return {SecretStoreError::not_reachable, "secret service not reachable: " + message};
  return {SecretStoreError::general, std::move(message)};
}

}  // namespace

StoreResult<SecretString> secret_lookup(std::string_view service, std::string_view user) {
  const std::string svc(service), usr(user);
  GError* error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", svc.c_str(),
                                                    "username", usr.c_str(), nullptr));
  if (error != nullptr) return std::unexpected(from_gerror(error));
  if (!value) return std::unexpected(SecretStoreFailure{SecretStoreError::no_entry, "no entry in the secret store"});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!unicode::is_valid_utf8(std::string_view(bytes, length))) {
    return std::unexpected(SecretStoreFailure{SecretStoreError::bad_encoding, "stored secret is not valid text"});
  }
  return SecretString(std::string_view(bytes, length));
}

StoreResult<void> secret_store(std::string_view service, std::string_view user, std::string_view label,
                               std::string_view secret) {
  if (!unicode::is_valid_utf8(secret)) {
    return std::unexpected(SecretStoreFailure{SecretStoreError::bad_encoding, "secret is not valid text"});
  }
  const std::string svc(service), usr(user), lbl(label);
  // secret_value_new copies into the library's wiped-on-free memory; length-based, so a NUL
  // inside the secret survives.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, lbl.c_str(),
                                                        value.get(), nullptr, &error, "service", svc.c_str(),
                                                        "username", usr.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(from_gerror(error));
  if (!ok) return std::unexpected(SecretStoreFailure{SecretStoreError::general, "the secret was not stored"});
  return {};
}

StoreResult<void> secret_clear(std::string_view service, std::string_view user) {
  const std::string svc(service), usr(user);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(),
                                                      "username", usr.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(from_gerror(error));
  if (!removed) return std::unexpected(SecretStoreFailure{SecretStoreError::no_entry, "no entry in the secret store"});
  return {};
}

}  // namespace vexa::platform
