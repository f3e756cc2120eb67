// Credential entries against a real secret service (a private D-Bus session with gnome-keyring).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "ai_complete/keychain.hpp"

namespace vexa {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

KeychainEntry open(std::string_view user) {
  auto entry = keychain_entry(user);
  if (!entry) ADD_FAILURE() << entry.error().text();
  return std::move(*entry);
}

TEST(Keychain, MissingEntryIsDistinguishable) {
  auto entry = open("test:never-written");
  auto read = entry.read_secret();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, KeychainFailureKind::no_entry);
  EXPECT_TRUE(read.error().text().starts_with("keychain:"));
  EXPECT_NE(read.error().text().substr(9, 1), " ");
  auto del = entry.delete_secret();
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().kind, KeychainFailureKind::no_entry);
}

TEST(Keychain, TextsReadBackExactly) {
  auto entry = open("test:exact");
  for (std::string text : {std::string("  sk-with spaces \t"), std::string("عربي 😀 mixed"),
                           std::string("a\nb"), std::string("nul\0inside", 10), std::string()}) {
    ASSERT_TRUE(entry.write_secret(text)) << text;
    auto read = entry.read_secret();
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->view(), text);
  }
  ASSERT_TRUE(entry.delete_secret());
}

TEST(Keychain, WritingReplacesTheOneItem) {
  auto entry = open("test:replace");
  ASSERT_TRUE(entry.write_secret("first"));
  ASSERT_TRUE(entry.write_secret("second"));
  EXPECT_EQ(entry.read_secret()->view(), "second");
  ASSERT_TRUE(entry.delete_secret());
  // One delete removed everything stored under the name: no second item was left behind.
  EXPECT_EQ(entry.read_secret().error().kind, KeychainFailureKind::no_entry);
}

TEST(Keychain, EntriesAreKeyedByUserName) {
  auto a = open("test:a");
  auto b = open("test:b");
  ASSERT_TRUE(a.write_secret("alpha"));
  EXPECT_EQ(b.read_secret().error().kind, KeychainFailureKind::no_entry);
  ASSERT_TRUE(b.write_secret("beta"));
  EXPECT_EQ(a.read_secret()->view(), "alpha");
  ASSERT_TRUE(a.delete_secret());
  EXPECT_EQ(b.read_secret()->view(), "beta");
  ASSERT_TRUE(b.delete_secret());
}

TEST(Keychain, SecretLimitCountsUtf16Units) {
  auto entry = open("test:limit");
  ASSERT_TRUE(entry.write_secret("previous"));
  struct Case {
    std::string text;
    bool fits;
  } cases[] = {
      {repeat("x", 1280), true},
      {repeat("x", 1281), false},
      {repeat("😀", 640), true},                 // 640 surrogate pairs = 1,280 units
      {repeat("😀", 640) + "x", false},
      {repeat("😀", 639) + "xy", true},
      {repeat("é", 1280), true},                 // 2,560 bytes but 1,280 units
      {repeat("€", 1281), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_length(c.text) <= kMaxSecretUtf16Units, c.fits);
    auto written = entry.write_secret(c.text);
    if (c.fits) {
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(entry.read_secret()->view(), c.text);
      ASSERT_TRUE(entry.write_secret("previous"));
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, KeychainFailureKind::too_long);
      EXPECT_EQ(entry.read_secret()->view(), "previous");
    }
  }
  ASSERT_TRUE(entry.delete_secret());
}

TEST(Keychain, UserNameLimitIsCheckedBeforeTheStore) {
  EXPECT_TRUE(keychain_entry(std::string(513, 'u')));
  auto too_long = keychain_entry(std::string(514, 'u'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, KeychainFailureKind::too_long);
  EXPECT_TRUE(too_long.error().text().starts_with("keychain:"));
}

// An item under our name whose secret is not text, as another program could have left it.
TEST(Keychain, SecretThatIsNotTextFailsToRead) {
  static const SecretSchema schema = {
      "org.vexastudio.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  const char bytes[] = {'o', 'k', char(0xC3)};   // truncated two-byte sequence
  SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                                "service", "Vexa Studio", "username", "test:binary", nullptr));
  secret_value_unref(value);
  auto read = open("test:binary").read_secret();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, KeychainFailureKind::bad_encoding);
  ASSERT_TRUE(open("test:binary").delete_secret());
}

}  // namespace
}  // namespace vexa
