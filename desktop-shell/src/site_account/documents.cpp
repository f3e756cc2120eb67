#include "site_account/documents.hpp"

#include "site_account/json_tree.hpp"
#include "site_account/site_credentials.hpp"
#include "site_account/site_request.hpp"

namespace vexa::site {
namespace {

std::string document_url(std::string_view base_url, std::int64_t id) {
  return std::string(base_url) + "/api/v1/projects/" + std::to_string(id) + "/document";
}

}  // namespace

Result<std::int64_t> check_document_id(std::int64_t id) {
  if (id < 1) return fail("bad_id");
  return id;
}

Result<std::vector<SiteProject>> site_account_projects() {
  auto credentials = load_site_credentials();
  if (!credentials) return fail(std::move(credentials.error()));
  auto outcome = classify_site_response(send_site_request({
      .method = "GET",
      .url = credentials->base_url + "/api/v1/projects",
      .token = &credentials->token,
  }));
  if (!outcome) return fail(std::move(outcome.error()));
  if (!outcome->body) return fail("bad_reply");
  auto projects = read_project_list(*outcome->body);
  if (!projects) return fail("bad_reply");
  return std::move(*projects);
}

Result<std::string> site_account_document_get(std::int64_t id) {
  if (auto checked = check_document_id(id); !checked) return fail(std::move(checked.error()));
  auto credentials = load_site_credentials();
  if (!credentials) return fail(std::move(credentials.error()));
  auto outcome = classify_site_response(send_site_request({
      .method = "GET",
      .url = document_url(credentials->base_url, id),
      .token = &credentials->token,
  }));
  if (!outcome) return fail(std::move(outcome.error()));
  if (!outcome->body) return fail("bad_reply");
  return std::move(*outcome->body);
}

Result<std::string> document_for_put(std::string_view document_json, std::int64_t expected_version) {
  auto tree = JsonTree::parse(document_json);
  if (!tree || tree->root().kind != JsonTree::Kind::object) return fail("invalid_document");
  tree->set_root_integer("expected_version", expected_version);
  // A number beyond a double cannot be written back as one.
  auto sorted = tree->write_sorted();
  if (!sorted) return fail("invalid_document");
  return std::move(*sorted);
}

Result<DocumentPutReply> site_account_document_put(std::int64_t id, std::int64_t expected_version,
                                                   std::string_view document_json) {
  if (auto checked = check_document_id(id); !checked) return fail(std::move(checked.error()));
  auto credentials = load_site_credentials();
  if (!credentials) return fail(std::move(credentials.error()));
  auto document = document_for_put(document_json, expected_version);
  if (!document) return fail(std::move(document.error()));

  auto outcome = send_site_request({
      .method = "PUT",
      .url = document_url(credentials->base_url, id),
      .token = &credentials->token,
      .json_body = std::move(*document),
  });
  // This write has its own table: 409 is an answer, 422 means the document was refused.
  if (!outcome.status) return fail("network");
  const long status = *outcome.status;
  auto body = std::move(outcome.body).value_or("");
  if (status == 200 || status == 201) return DocumentPutReply{.outcome = "ok", .body = std::move(body)};
  if (status == 409) return DocumentPutReply{.outcome = "conflict", .body = std::move(body)};
  if (status == 401 || status == 403) return fail("unauthorized");
  if (status == 422) return fail("invalid_document");
  if (status == 429) return fail("rate_limited");
  return fail("http_" + std::to_string(status));
}

std::string to_json(const DocumentPutReply& reply) {
  std::string out;
  out.reserve(reply.body.size() + 32);
  out.append(R"({"outcome":)");
  append_json_string(out, reply.outcome);
  out.append(R"(,"body":)");
  append_json_string(out, reply.body);
  out.push_back('}');
  return out;
}

}  // namespace vexa::site
