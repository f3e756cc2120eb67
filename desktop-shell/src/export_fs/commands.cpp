#include "common/command.hpp"
#include "export_fs/exports.hpp"

namespace vexa {
namespace {

Reply dir_resolve(Args&, ShellContext&) { return export_dir_resolve(); }

Reply write_file(Args& args, ShellContext&) {
  auto file_name = args.text("fileName");
  if (!file_name) return fail(std::move(file_name.error()));
  auto data = args.text("dataBase64");
  if (!data) return fail(std::move(data.error()));
  return export_write_file(*file_name, *data);
}

constexpr CommandEntry kCommands[] = {
    {"export_dir_resolve", dir_resolve},
    {"export_write_file", write_file},
};

}  // namespace

std::span<const CommandEntry> export_commands() { return kCommands; }

}  // namespace vexa
