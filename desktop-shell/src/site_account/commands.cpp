#include <string>

#include "common/command.hpp"
#include "site_account/documents.hpp"
#include "site_account/json_tree.hpp"
#include "site_account/sign_in.hpp"

namespace vexa {
namespace {

Reply status(Args&, ShellContext&) { return site::to_json(site::site_account_status()); }

Reply login(Args& args, ShellContext&) {
  auto base_url = args.text("baseUrl");
  if (!base_url) return fail(std::move(base_url.error()));
  auto email = args.text("email");
  if (!email) return fail(std::move(email.error()));
  auto password = args.text("password");
  if (!password) return fail(std::move(password.error()));
  auto signed_in = site::site_account_login(*base_url, *email, *password);
  if (!signed_in) return fail(std::move(signed_in.error()));
  return site::to_json(*signed_in);
}

Reply logout(Args&, ShellContext&) {
  site::site_account_logout();
  return std::string("null");
}

Reply projects(Args&, ShellContext&) {
  auto list = site::site_account_projects();
  if (!list) return fail(std::move(list.error()));
  return site::to_json(*list);
}

Reply document_get(Args& args, ShellContext&) {
  auto id = args.integer("id");
  if (!id) return fail(std::move(id.error()));
  auto text = site::site_account_document_get(*id);
  if (!text) return fail(std::move(text.error()));
  std::string reply;
  reply.reserve(text->size() + 2);
  site::append_json_string(reply, *text);
  return reply;
}

Reply document_put(Args& args, ShellContext&) {
  auto id = args.integer("id");
  if (!id) return fail(std::move(id.error()));
  auto expected_version = args.integer("expectedVersion");
  if (!expected_version) return fail(std::move(expected_version.error()));
  auto document = args.text("documentJson");
  if (!document) return fail(std::move(document.error()));
  auto written = site::site_account_document_put(*id, *expected_version, *document);
  if (!written) return fail(std::move(written.error()));
  return site::to_json(*written);
}

constexpr CommandEntry kCommands[] = {
    {"site_account_status", status},
    {"site_account_login", login},
    {"site_account_logout", logout},
    {"site_account_projects", projects},
    {"site_account_document_get", document_get},
    {"site_account_document_put", document_put},
};

}  // namespace

std::span<const CommandEntry> site_account_commands() { return kCommands; }

}  // namespace vexa
