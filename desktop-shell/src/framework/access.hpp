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

// Local when the address has exactly the scheme, host and port of `local_origin`
// ("vexa://localhost" or, in the development build, "http://localhost:5173"). No prefix or
// sub-domain test: "http://localhost:5173.evil.com" is remote.
OriginKind origin_kind(std::string_view url, std::string_view local_origin);

// The origin of an address as the Origin header writes it: "scheme://host", with ":port" unless
// it is the scheme's default. Empty when the address has no such origin.
std::string origin_of(std::string_view url);

// The web view's user-script pattern for the documents of an address's scheme and host, any
// path. Such patterns cannot name a port. Empty when the address has no such origin.
std::string user_script_pattern(std::string_view url);

// The first statement of a user script limited to `local_origin`'s documents: since the allow
// list cannot name a port, it leaves the enclosing function unless the document's whole origin
// is `local_origin`.
std::string local_origin_check(std::string_view local_origin);

}  // namespace vexa::fw
