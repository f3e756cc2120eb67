// Run without a reachable secret service (see CMakeLists.txt): every operation reports the
// store as not reachable, and never as a missing entry.
#include <gtest/gtest.h>

#include "ai_complete/keychain.hpp"

namespace vexa {
namespace {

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

}  // namespace
}  // namespace vexa
