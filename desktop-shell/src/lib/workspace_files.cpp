#include "lib/workspace_files.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "lib/workspace.hpp"
#include "lib/workspace_sandbox.hpp"
#include "lib/workspace_transfer.hpp"
#include "platform/fs.hpp"
#include "platform/large_buffers.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

Error step(std::string_view what, std::string description) {
  return fail(std::string(what) + ": " + description);
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The parent as a path's own text gives it: none for "/" and "", "" for a bare name.
std::optional<std::string_view> lexical_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  auto parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string_view("/") : parent;
}

std::string stat_json(const std::optional<platform::FileStatus>& status) {
  nlohmann::ordered_json j;
  j["exists"] = status.has_value();
  j["is_dir"] = status && status->is_dir;
  j["is_file"] = status && !status->is_dir && !status->is_symlink;
  j["size"] = status ? status->size : 0;
  j["mtime_ms"] = status ? status->mtime_ms : 0;
  return dump(j);
}

}  // namespace

Result<std::string> workspace_list(std::string_view path) {
  auto dir = sandbox_workspace_path(path);
  if (!dir) return fail(std::move(dir.error()));
  auto reader = platform::DirReader::open(*dir);
  if (!reader) return step("read_dir", reader.error());
  auto entries = nlohmann::ordered_json::array();
  for (;;) {
    auto entry = reader->next();
    if (!entry) return step("read_dir entry", entry.error());
    if (!*entry) break;
    nlohmann::ordered_json e;
    e["name"] = path_text((*entry)->name);
    e["kind"] = (*entry)->is_dir ? "directory" : "file";
    entries.push_back(std::move(e));
  }
  return dump(entries);
}

Result<void> workspace_mkdir(std::string_view path) {
  auto dir = sandbox_workspace_path(path);
  if (!dir) return fail(std::move(dir.error()));
  if (auto made = platform::create_dir_all(*dir); !made) return step("mkdir", made.error());
  return {};
}

Result<std::string> workspace_read_file(std::string_view path) {
  auto target = sandbox_workspace_path(path);
  if (!target) return fail(std::move(target.error()));
  auto file = platform::File::open_read(*target);
  if (!file) return step("read", file.error());
  auto size = file->size();
  if (!size) return step("read", size.error());
  // Base64 needs no JSON escaping: the reply is the text between two quotes, built in place,
  // in a large buffer that a recent large reply may have left for reuse.
  std::string reply = platform::take_buffer(base64::encoded_length(*size) + 2);
  reply.push_back('"');
  if (auto read = append_file_base64(*file, reply); !read) return step("read", read.error());
  reply.push_back('"');
  return reply;
}

Result<void> workspace_write_file(std::string_view path, std::string_view data) {
  auto target = sandbox_workspace_path(path);
  if (!target) return fail(std::move(target.error()));
  if (target->has_parent_path()) {
    if (auto made = platform::create_dir_all(target->parent_path()); !made) return step("create parent", made.error());
  }
  // The whole text is checked before the file is touched, so a bad text never truncates it.
  if (auto checked = base64::check(data); !checked) return step("base64", checked.error());
  auto file = platform::File::create_truncate(*target);
  if (!file) return step("write", file.error());
  if (auto written = write_base64(*file, data); !written) return step("write", written.error());
  if (auto closed = file->close(); !closed) return step("write", closed.error());
  return {};
}

Result<void> workspace_remove(std::string_view path, bool recursive) {
  auto target = sandbox_workspace_path(path);
  if (!target) return fail(std::move(target.error()));
  auto root = canonical_workspace_root();
  if (!root) return fail(std::move(root.error()));
  const fs::path form = canonicalize_or_self(*target);
  if (is_same_path(form, *root)) {
    return fail("refusing to remove the workspace root");
  }
  auto status = platform::file_status(*target);
  if (status && *status && (*status)->is_dir) {
    if (recursive) {
      if (auto removed = platform::remove_tree(*target); !removed) return step("remove_dir_all", removed.error());
    } else if (auto removed = platform::remove_empty_dir(*target); !removed) {
      return step("remove_dir", removed.error());
    }
    return {};
  }
  // Only a missing entry is nothing to do; one that cannot be examined is tried and its
  // failure reported, never answered as removed.
  if (status && !*status) return {};
  if (auto removed = platform::remove_file(*target); !removed) return step("remove_file", removed.error());
  return {};
}

Result<void> workspace_rename(std::string_view from, std::string_view to) {
  auto source = sandbox_workspace_path(from);
  if (!source) return fail(std::move(source.error()));
  auto target = sandbox_workspace_path(to);
  if (!target) return fail(std::move(target.error()));
  if (target->has_parent_path()) {
    if (auto made = platform::create_dir_all(target->parent_path()); !made) return step("create parent", made.error());
  }
  if (auto moved = platform::rename_entry(*source, *target); !moved) return step("rename", moved.error());
  return {};
}

Result<std::string> workspace_stat(std::string_view path) {
  if (is_e_drive_path(path)) return fail("Refusing to use a path on the E: drive");
  fs::path entry;
  if (auto resolved = sandbox_workspace_path(path)) {
    entry = std::move(*resolved);
  } else {
    const fs::path given{std::string(path)};
    auto exists = platform::file_status(given);
    if (exists && *exists) return fail(std::move(resolved.error()));
    if (auto parent = lexical_parent(path)) {
      if (auto checked = sandbox_workspace_path(*parent); !checked) return fail(std::move(checked.error()));
    }
    entry = given;
  }
  auto status = platform::file_status(entry);
  if (!status) return step("stat", status.error());
  return stat_json(*status);
}

}  // namespace vexa
