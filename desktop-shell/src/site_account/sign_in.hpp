#pragma once
// Signing in to the site account, checking it, and signing out.
#include <string_view>

#include "common/result.hpp"
#include "site_account/site_replies.hpp"

namespace vexa::site {

// Address errors, then "empty", all before any traffic; then the site's code, "bad_reply", or
// the store's "keychain:" text. Nothing is stored unless the site accepted the sign-in.
Result<SiteAccountStatus> site_account_login(std::string_view base_url, std::string_view email,
                                             std::string_view password);

// Never fails: an unreachable site or a rejected token reads as signed out.
SiteAccountStatus site_account_status();

// Tells the site (best effort) and forgets the token; the address stays for the next sign-in.
void site_account_logout();

}  // namespace vexa::site
