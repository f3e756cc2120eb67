#include "common/command.hpp"
#include "lib/workspace.hpp"
#include "lib/workspace_files.hpp"

namespace vexa {
namespace {

Reply null_reply(Result<void> done) {
  if (!done) return fail(std::move(done.error()));
  return std::string("null");
}

Reply info_reply(Result<WorkspaceInfo> info) {
  if (!info) return fail(std::move(info.error()));
  return workspace_info_json(*info);
}

Reply resolve(Args&, ShellContext&) { return info_reply(resolve_workspace_root()); }

// The dialog belongs to the main loop; the command waits for the user's choice.
Reply pick(Args&, ShellContext& ctx) {
  return info_reply(workspace_pick([&ctx](const platform::FolderDialogOptions& options) {
    if (!ctx.on_main) return platform::pick_folder(options);
    std::optional<std::filesystem::path> chosen;
    ctx.on_main([&] { chosen = platform::pick_folder(options); });
    return chosen;
  }));
}

Reply list(Args& args, ShellContext&) {
  auto path = args.text("path");
  if (!path) return fail(std::move(path.error()));
  return workspace_list(*path);
}

Reply mkdir(Args& args, ShellContext&) {
  auto path = args.text("path");
  if (!path) return fail(std::move(path.error()));
  return null_reply(workspace_mkdir(*path));
}

Reply read_file(Args& args, ShellContext&) {
  auto path = args.text("path");
  if (!path) return fail(std::move(path.error()));
  return workspace_read_file(*path);
}

Reply write_file(Args& args, ShellContext&) {
  auto path = args.text("path");
  if (!path) return fail(std::move(path.error()));
  auto data = args.text("data");
  if (!data) return fail(std::move(data.error()));
  return null_reply(workspace_write_file(*path, *data));
}

Reply remove(Args& args, ShellContext&) {
  auto path = args.text("path");
  if (!path) return fail(std::move(path.error()));
  auto recursive = args.boolean("recursive");
  if (!recursive) return fail(std::move(recursive.error()));
  return null_reply(workspace_remove(*path, *recursive));
}

Reply rename(Args& args, ShellContext&) {
  auto from = args.text("from");
  if (!from) return fail(std::move(from.error()));
  auto to = args.text("to");
  if (!to) return fail(std::move(to.error()));
  return null_reply(workspace_rename(*from, *to));
}

Reply stat(Args& args, ShellContext&) {
  auto path = args.text("path");
  if (!path) return fail(std::move(path.error()));
  return workspace_stat(*path);
}

constexpr CommandEntry kCommands[] = {
    {"workspace_resolve", resolve},  {"workspace_pick", pick},     {"workspace_list", list},
    {"workspace_mkdir", mkdir},      {"workspace_read_file", read_file}, {"workspace_write_file", write_file},
    {"workspace_remove", remove},    {"workspace_rename", rename}, {"workspace_stat", stat},
};

}  // namespace

std::span<const CommandEntry> workspace_commands() { return kCommands; }

}  // namespace vexa
