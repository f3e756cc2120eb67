#pragma once
// The access check every bridge request passes before the dispatcher.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/context.hpp"

namespace vexa::fw {

// Allowed when one of the command's grants has the request's origin kind and names the calling
// window (or web view) exactly. Refusal: "Command <name> not allowed by ACL".
Result<void> check_access(const AccessTable& table, std::string_view command, std::string_view window,
                          std::string_view webview, OriginKind origin);

// Local when the page's address has exactly the scheme, host and port of `local_origin`
// ("vexa://localhost" or, in the development build, "http://localhost:5173"). No prefix or
// sub-domain test: "http://localhost:5173.evil.com" is remote.
OriginKind origin_kind(std::string_view page_url, std::string_view local_origin);

}  // namespace vexa::fw
