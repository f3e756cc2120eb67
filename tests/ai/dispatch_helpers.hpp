#pragma once
#include <gtest/gtest.h>

#include <string>

#include "ai_complete/providers.hpp"
#include "lib/dispatcher.hpp"

namespace vexa::test {

// Runs one page command through the dispatcher, as the bridge would.
inline Reply run(std::string_view name, const std::string& json, const ai::ProviderHosts* hosts = nullptr) {
  Args args(name, json);
  ShellContext ctx{.ai_hosts = hosts};
  auto reply = dispatch(name, args, ctx);
  if (!reply) {
    ADD_FAILURE() << "no such command " << name;
    return fail("not handled");
  }
  return *reply;
}

inline std::string ok(const Reply& r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("<rejected>");
}

inline std::string rejected(const Reply& r) {
  EXPECT_FALSE(r.has_value()) << *r;
  return r.has_value() ? "<answered>" : r.error();
}

inline std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

}  // namespace vexa::test
