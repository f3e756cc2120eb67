#include <gtest/gtest.h>

#include <set>

#include "lib/dispatcher.hpp"
#include "lib/engine_state.hpp"

namespace vexa {
namespace {

std::optional<Reply> call(std::string_view name, std::string_view json, EngineState& engine) {
  Args args(name, json);
  ShellContext ctx{.engine = &engine};
  return dispatch(name, args, ctx);
}

TEST(Dispatcher, EngineUrlAnswersTheRecordedPort) {
  EngineState engine;
  EXPECT_EQ(call("engine_url", "{}", engine).value().value(), R"("http://127.0.0.1:8000")");
  engine.record.port = 8013;
  EXPECT_EQ(call("engine_url", R"({"extra":1})", engine).value().value(), R"("http://127.0.0.1:8013")");
}

TEST(Dispatcher, NamesMatchExactly) {
  EngineState engine;
  for (auto name : {"Engine_url", "engine_url ", "engine", "", "ENGINE_URL"}) {
    EXPECT_FALSE(call(name, "{}", engine).has_value()) << name;
  }
}

TEST(Dispatcher, TableHoldsEachNameOnce) {
  std::set<std::string_view> names;
  for (const auto& e : command_table()) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  EXPECT_TRUE(names.contains("engine_url"));
}

}  // namespace
}  // namespace vexa
