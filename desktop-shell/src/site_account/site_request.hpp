#pragma once
// How every site-account request is made and how its failures become the page's codes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.hpp"
#include "common/result.hpp"
#include "platform/secret_store.hpp"

namespace vexa::site {

struct SiteOutcome {
  std::optional<long> status;       // none: the request failed before a reply arrived
  std::optional<std::string> body;  // none: the reply body could not be read
};

struct SiteRequest {
  std::string_view method;
  std::string url;  // base address and path
  const platform::SecretString* token = nullptr;  // sent as "Authorization: Bearer ..."
  std::optional<std::string> json_body;           // sent with "Content-Type: application/json"
};

// One request with its own client and the 20-second limit on the whole exchange. Only
// "Accept", and where asked "Authorization" and "Content-Type", are sent.
SiteOutcome send_site_request(SiteRequest request);

// The reply when its status is below 400, else "network", "unauthorized", "bad_credentials",
// "rate_limited" or "http_" and the status.
Result<SiteOutcome> classify_site_response(SiteOutcome outcome);

}  // namespace vexa::site
