#pragma once
// The reply of ai_complete: ok and code always, then texts, script and model when they have
// a value (never written as null).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa::ai {

struct AiCompleteResult {
  bool ok = false;
  std::string code;
  std::optional<std::vector<std::string>> texts;
  std::optional<nlohmann::json> script;
  std::optional<std::string> model;

  std::string to_json() const;
};

// The failure form: ok false and the code, nothing else.
inline AiCompleteResult ai_error(std::string_view code) { return {.ok = false, .code = std::string(code)}; }

}  // namespace vexa::ai
