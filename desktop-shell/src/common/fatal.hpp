#pragma once
// Internal failures (broken invariants) end the process at once, without unwinding, so no
// thread ever meets state left half-changed by a failed holder.
#include <string_view>

namespace vexa {

[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace vexa

#define VEXA_EXPECT(cond, msg)           \
  do {                                   \
    if (!(cond)) ::vexa::fatal(msg);     \
  } while (false)
