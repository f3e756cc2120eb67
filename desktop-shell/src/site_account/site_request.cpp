#include "site_account/site_request.hpp"

#include <openssl/crypto.h>

#include <chrono>

#include "site_account/text.hpp"

namespace vexa::site {
namespace {

constexpr std::chrono::milliseconds kSiteTimeout{20'000};

SiteOutcome to_outcome(http::Outcome outcome) {
  if (outcome) return {.status = outcome->status, .body = to_valid_utf8(std::move(outcome->body))};
  auto& failure = outcome.error();
  if (failure.kind == http::FailureKind::status) {
    return {.status = failure.status, .body = to_valid_utf8(std::move(failure.body))};
  }
  // A status that arrived before the transfer broke off: a reply whose body is unreadable.
  if (failure.status > 0) return {.status = failure.status, .body = std::nullopt};
  return {};
}

}  // namespace

SiteOutcome send_site_request(SiteRequest request) {
  http::Request r{.method = std::string(request.method), .url = std::move(request.url)};
  r.timeout = kSiteTimeout;
  if (request.token != nullptr) {
    r.headers.push_back(http::secret_header("Authorization", "Bearer ", request.token->view()));
  }
  r.headers.emplace_back("Accept", "application/json");
  if (request.json_body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(request.json_body);
  } else if (r.method == "POST") {
    // An empty body of our own keeps curl from adding a form Content-Type to a bare POST.
    r.body = std::string();
  }
  auto outcome = to_outcome(http::perform(r));
  // The sign-in body holds the password.
  if (r.body) OPENSSL_cleanse(r.body->data(), r.body->size());
  return outcome;
}

Result<SiteOutcome> classify_site_response(SiteOutcome outcome) {
  if (!outcome.status) return fail("network");
  const long status = *outcome.status;
  if (status == 401 || status == 403) return fail("unauthorized");
  if (status == 422) return fail("bad_credentials");
  if (status == 429) return fail("rate_limited");
  if (status >= 400) return fail("http_" + std::to_string(status));
  return outcome;
}

}  // namespace vexa::site
