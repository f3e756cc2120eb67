#include <array>

#include "common/command.hpp"
#include "repo_downloads/code_hosting.hpp"
#include "repo_downloads/download_paths.hpp"
#include "repo_downloads/download_status.hpp"
#include "repo_downloads/downloads.hpp"

namespace vexa {
namespace {

using repo::RepoDownloadStatus;

Reply answer(Result<RepoDownloadStatus> status) {
  if (!status) return fail(status.error());
  return repo::status_json(*status);
}

Reply list(Args&, ShellContext&) { return repo::status_list_json(); }

Reply status(Args& args, ShellContext&) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  return answer(repo::repo_downloads_status(*id));
}

Reply start(Args& args, ShellContext& ctx) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  static const repo::CodeHostingHosts public_hosts;
  return answer(repo::repo_downloads_start(*id, ctx.code_hosts ? *ctx.code_hosts : public_hosts));
}

Reply cancel(Args& args, ShellContext&) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  return answer(repo::repo_downloads_cancel(*id));
}

Reply remove(Args& args, ShellContext&) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  return answer(repo::repo_downloads_remove(*id));
}

Reply open(Args& args, ShellContext&) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  auto opened = repo::open_in_explorer(*id);
  if (!opened) return fail(opened.error());
  return std::string("null");
}

constexpr std::array<CommandEntry, 6> kCommands{{
    {"repo_downloads_list", list},
    {"repo_downloads_status", status},
    {"repo_downloads_start", start},
    {"repo_downloads_cancel", cancel},
    {"repo_downloads_remove", remove},
    {"repo_downloads_open", open},
}};

}  // namespace

std::span<const CommandEntry> repo_download_commands() { return kCommands; }

}  // namespace vexa
