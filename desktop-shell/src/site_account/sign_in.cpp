#include "site_account/sign_in.hpp"

#include <nlohmann/json.hpp>

#include "site_account/site_credentials.hpp"
#include "site_account/site_request.hpp"
#include "site_account/site_url.hpp"
#include "common/unicode.hpp"

namespace vexa::site {
namespace {

constexpr std::string_view kDeviceName = "Vexa Studio desktop";

std::string sign_in_body(std::string_view email, std::string_view password) {
  nlohmann::json body;  // std::map-backed: keys come out in ascending order
  body["device_name"] = kDeviceName;
  body["email"] = email;
  body["password"] = password;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<SiteAccountStatus> site_account_login(std::string_view base_url, std::string_view email,
                                             std::string_view password) {
  auto url = normalize_site_url(base_url);
  if (!url) return fail(std::move(url.error()));
  const auto trimmed_email = unicode::trim_white_space(email);
  if (trimmed_email.empty() || password.empty()) return fail("empty");

  auto outcome = classify_site_response(send_site_request({
      .method = "POST",
      .url = *url + "/api/v1/auth/login",
      .json_body = sign_in_body(trimmed_email, password),
  }));
  if (!outcome) return fail(std::move(outcome.error()));
  if (!outcome->body) return fail("bad_reply");
  auto reply = read_login_reply(*outcome->body);
  if (!reply) return fail("bad_reply");

  // The token first: an address without a token still reads as signed out.
  if (auto stored = keychain_write(kTokenEntry, reply->token); !stored) return fail(std::move(stored.error()));
  if (auto stored = keychain_write(kUrlEntry, *url); !stored) return fail(std::move(stored.error()));
  return SiteAccountStatus{
      .base_url = std::move(*url),
      .logged_in = true,
      .name = std::move(reply->user.name),
      .email = std::move(reply->user.email),
  };
}

SiteAccountStatus site_account_status() {
  SiteAccountStatus status;
  auto url = keychain_read(kUrlEntry);
  auto token = keychain_read(kTokenEntry);
  if (url) status.base_url = std::string(url->view());
  if (url && token) {
    auto outcome = send_site_request({
        .method = "GET",
        .url = *status.base_url + "/api/v1/auth/user",
        .token = &*token,
    });
    if (outcome.status && *outcome.status < 400 && outcome.body) {
      auto user = read_current_user(*outcome.body);
      status.name = std::move(user.name);
      status.email = std::move(user.email);
    }
  }
  status.logged_in = url && token && status.name;
  return status;
}

void site_account_logout() {
  if (auto credentials = load_site_credentials()) {
    // Best effort: the token is forgotten here whatever the site answers.
    (void)send_site_request({
        .method = "POST",
        .url = credentials->base_url + "/api/v1/auth/logout",
        .token = &credentials->token,
    });
  }
  if (auto entry = open_site_entry(kTokenEntry)) (void)entry->delete_secret();
}

}  // namespace vexa::site
