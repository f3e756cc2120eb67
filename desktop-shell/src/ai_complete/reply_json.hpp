#pragma once
// Pulls one JSON value out of a model's free-form answer: a fenced block, the whole text, or
// the widest {...} or [...] slice.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexa::ai {

std::optional<nlohmann::json> extract_reply_json(std::string_view answer);

}  // namespace vexa::ai
