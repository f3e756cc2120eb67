#include "ai_complete/complete_result.hpp"

namespace vexa::ai {

std::string AiCompleteResult::to_json() const {
  nlohmann::ordered_json out;
  out["ok"] = ok;
  out["code"] = code;
  if (texts) out["texts"] = *texts;
  // The script keeps the ascending key order of its std::map-backed form.
  if (script) out["script"] = nlohmann::ordered_json(*script);
  if (model) out["model"] = *model;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vexa::ai
