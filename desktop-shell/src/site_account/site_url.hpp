#pragma once
// The rule for the site's base address as the user types it.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa::site {

// The address without surrounding white space or trailing "/", or one of the codes
// "empty_url", "bad_url", "https_required". Plain http is accepted only for loopback hosts.
Result<std::string> normalize_site_url(std::string_view entered);

}  // namespace vexa::site
