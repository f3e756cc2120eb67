#include "repo_downloads/path_text.hpp"

#include "common/unicode.hpp"

namespace vexa::repo {

std::string utf8_lossy(std::string_view bytes) { return unicode::lossy_utf8(bytes); }

}  // namespace vexa::repo
