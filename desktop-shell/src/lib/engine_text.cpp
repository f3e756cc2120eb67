#include "lib/engine_text.hpp"

#include <cstdlib>

#include "common/unicode.hpp"

namespace vexa {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace vexa
