#include "site_account/text.hpp"

#include "common/unicode.hpp"

namespace vexa::site {

std::string to_valid_utf8(std::string body) {
  if (unicode::is_valid_utf8(body)) return body;
  return unicode::lossy_utf8(body);
}

}  // namespace vexa::site
