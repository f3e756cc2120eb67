#include "common/command.hpp"
#include "repo_tools/tashkeel.hpp"
#include "repo_tools/tools_status.hpp"
#include "repo_tools/visemes.hpp"

namespace vexa {
namespace {

Reply list(Args&, ShellContext&) { return repo_tools::repo_tools_list(); }

Reply tashkeel(Args& args, ShellContext&) {
  auto text = args.text("text");
  if (!text) return fail(text.error());
  return repo_tools::repo_tools_tashkeel(*text);
}

Reply visemes(Args& args, ShellContext&) {
  auto path = args.text("audioPath");
  if (!path) return fail(path.error());
  return repo_tools::repo_tools_visemes(*path);
}

Reply visemes_sample(Args&, ShellContext&) { return repo_tools::repo_tools_visemes_sample(); }

Reply open(Args& args, ShellContext&) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  return repo_tools::repo_tools_open(*id);
}

constexpr CommandEntry kCommands[] = {
    {"repo_tools_list", list},
    {"repo_tools_tashkeel", tashkeel},
    {"repo_tools_visemes", visemes},
    {"repo_tools_visemes_sample", visemes_sample},
    {"repo_tools_open", open},
};

}  // namespace

std::span<const CommandEntry> repo_tool_commands() { return kCommands; }

}  // namespace vexa
