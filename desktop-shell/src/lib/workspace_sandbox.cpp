#include "lib/workspace_sandbox.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "lib/workspace.hpp"
#include "platform/fs.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one lookup

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

fs::path join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out.append("/").append(p);
  return out.empty() ? fs::path("/") : fs::path(std::move(out));
}

Error outside(const fs::path& candidate) { return fail("path is outside the workspace: " + path_text(candidate)); }

}  // namespace

fs::path canonicalize_or_self(const fs::path& path) {
  auto real = platform::real_path(path);
  return real ? *real : path;
}

Result<fs::path> canonical_workspace_root() {
  auto info = resolve_workspace_root();
  if (!info) return fail(std::move(info.error()));
  return canonicalize_or_self(info->folder);
}

std::optional<fs::path> resolve_beyond_existing(std::string_view page_path) {
  std::vector<std::string> done;
  if (!page_path.starts_with('/')) {
    auto cwd = platform::current_dir();
    if (!cwd) return std::nullopt;
    for (auto part : split(cwd->native())) done.emplace_back(part);
  }
  std::deque<std::string> todo;
  for (auto part : split(page_path)) todo.emplace_back(part);
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (!done.empty()) done.pop_back();  // `done` holds no links, so this is the real parent
      continue;
    }
    done.push_back(std::move(part));
    const fs::path here = join(done);
    auto status = platform::link_status(here);
    if (!status || !*status || !(*status)->is_symlink) continue;
    // A link, even a dangling one, is followed: whatever is created through it lands at its target.
    if (++links > kMaxLinks) return std::nullopt;
    auto target = platform::read_link(here);
    if (!target) return std::nullopt;
    done.pop_back();
    if (target->native().starts_with('/')) done.clear();
    auto parts = split(target->native());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_front(*it);
  }
  return join(done);
}

bool is_same_or_inside(const fs::path& candidate, const fs::path& root) {
  if (candidate.native().starts_with('/') != root.native().starts_with('/')) return false;
  const auto c = split(candidate.native());
  const auto r = split(root.native());
  if (r.size() > c.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (c[i] != r[i] || r[i] == "..") return false;
  }
  for (std::size_t i = r.size(); i < c.size(); ++i) {
    if (c[i] == "..") return false;
  }
  return true;
}

bool is_same_path(const fs::path& a, const fs::path& b) {
  return is_same_or_inside(a, b) && is_same_or_inside(b, a);
}

Result<fs::path> ensure_inside_root(const fs::path& candidate, const fs::path& root) {
  const fs::path root_form = canonicalize_or_self(root);
  auto status = platform::file_status(candidate);
  const fs::path form = status && *status ? canonicalize_or_self(candidate) : candidate;
  if (!is_same_or_inside(form, root_form)) return outside(form);
  return form;
}

Result<fs::path> sandbox_workspace_path(std::string_view page_path) {
  if (is_e_drive_path(page_path)) return fail("Refusing to use a path on the E: drive");
  auto root = canonical_workspace_root();
  if (!root) return fail(std::move(root.error()));
  if (page_path.empty()) return outside(fs::path());
  auto candidate = resolve_beyond_existing(page_path);
  if (!candidate) return outside(fs::path(std::string(page_path)));
  return ensure_inside_root(*candidate, *root);
}

}  // namespace vexa
