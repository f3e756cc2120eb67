// Run without a reachable secret service (see CMakeLists.txt): every operation reports the
// store as not reachable, never as a missing entry, and the key commands say so.
#include <gtest/gtest.h>

#include "ai_complete/keychain.hpp"
#include "lib/dispatcher.hpp"

namespace vexa {
namespace {

Reply run(std::string_view name, const std::string& json) {
  Args args(name, json);
  ShellContext ctx;
  return dispatch(name, args, ctx).value();
}

void expect_unreachable(const KeychainFailure& f) {
  EXPECT_EQ(f.kind, KeychainFailureKind::store_not_reachable) << f.text();
  EXPECT_TRUE(f.text().starts_with("keychain:")) << f.text();
}

TEST(KeychainUnreachable, EveryOperationSaysSo) {
  auto entry = keychain_entry("ai-provider:openai");
  ASSERT_TRUE(entry);
  expect_unreachable(entry->read_secret().error());
  expect_unreachable(entry->write_secret("sk-test").error());
  expect_unreachable(entry->delete_secret().error());
}

TEST(KeychainUnreachable, KeyCommands) {
  auto status = run("ai_keys_status", "{}");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->find("\"hasKey\":true"), std::string::npos) << *status;

  auto set = run("ai_keys_set", R"({"provider":"openai","key":"sk-test"})");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("keychain:")) << set.error();
  EXPECT_NE(set.error(), "keychain:not_persisted");
  EXPECT_EQ(set.error().find("sk-test"), std::string::npos);

  auto del = run("ai_keys_delete", R"({"provider":"openai"})");
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().starts_with("keychain:")) << del.error();

  EXPECT_EQ(run("ai_keys_test", R"({"provider":"openai"})").value_or(""), R"({"ok":false,"code":"no_key"})");
  EXPECT_EQ(run("ai_complete", R"({"request":{"provider":"openai","task":"dialogue","prompt":"hi"}})").value_or(""),
            R"({"ok":false,"code":"no_key"})");
}

}  // namespace
}  // namespace vexa
