#pragma once
// The signed-in account's projects on the site and their documents.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "site_account/site_replies.hpp"

namespace vexa::site {

// "bad_id" for ids below 1; applied to project ids only.
Result<std::int64_t> check_document_id(std::int64_t id);

Result<std::vector<SiteProject>> site_account_projects();

// The site's document text, unchanged and unchecked.
Result<std::string> site_account_document_get(std::int64_t id);

struct DocumentPutReply {
  std::string_view outcome;  // "ok" or "conflict"
  std::string body;          // the site's reply body; empty when it could not be read
};

// Sends the page's document (a JSON object) with "expected_version" set; a 409 is the
// "conflict" reply, not an error.
Result<DocumentPutReply> site_account_document_put(std::int64_t id, std::int64_t expected_version,
                                                   std::string_view document_json);

std::string to_json(const DocumentPutReply& reply);

// The document as it goes to the site: keys sorted at every level, "expected_version" set.
Result<std::string> document_for_put(std::string_view document_json, std::int64_t expected_version);

}  // namespace vexa::site
