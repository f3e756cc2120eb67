#pragma once
// The three text tasks of ai_complete: translate, idea-script and dialogue. Each fills its
// prompt, makes at most one provider call and reshapes the model's JSON answer.
#include "ai_complete/complete_request.hpp"
#include "ai_complete/complete_result.hpp"
#include "ai_complete/provider_call.hpp"

namespace vexa::ai {

AiCompleteResult run_completion(const CompleteRequest& request, const ProviderHosts& hosts = public_provider_hosts(),
                                const CallLimits& limits = {});

}  // namespace vexa::ai
