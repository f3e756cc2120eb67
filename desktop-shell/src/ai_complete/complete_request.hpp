#pragma once
// CompleteRequest, the one argument of ai_complete, read strictly from its JSON object: exact
// keys, null as absent, a key given twice refused, numbers only as unsigned 32-bit integers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::ai {

struct CompleteRequest {
  std::string provider;
  std::string task;
  std::optional<std::string> prompt;
  std::optional<std::vector<std::string>> texts;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  std::optional<std::string> idea;
  std::optional<std::uint32_t> scenes;
  std::optional<std::uint32_t> seconds;
  std::optional<std::string> language;
};

// `object_json` is the raw text of the `request` object. A failure is the dispatcher-style
// rejection naming `command` and the key.
Result<CompleteRequest> decode_complete_request(std::string_view object_json, std::string_view command);

}  // namespace vexa::ai
