#include "export_fs/exports.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "export_fs/export_name.hpp"
#include "lib/workspace.hpp"
#include "lib/workspace_sandbox.hpp"
#include "lib/workspace_transfer.hpp"
#include "platform/fs.hpp"

namespace vexa {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEDriveRefusal = "Refusing to export to the E: drive";
constexpr int kMaxNumber = 9999;

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes and flushes; on any failure the file is closed and deleted again.
Result<void> fill(platform::File& file, const fs::path& path, std::string_view checked_text) {
  auto done = write_base64(file, checked_text);
  if (done) done = file.sync();
  if (done) done = file.close();
  if (done) return {};
  (void)file.close();
  (void)platform::remove_file(path);
  return fail("write export: " + done.error());
}

}  // namespace

Result<fs::path> exports_dir() {
  auto profile = user_profile_dir();
  if (!profile) return fail(std::move(profile.error()));
  const fs::path folder = *profile / "Documents" / "Vexa Studio" / "Exports";
  if (is_e_drive_path(path_text(folder))) return fail(std::string(kEDriveRefusal));
  if (auto made = platform::create_dir_all(folder); !made) return fail("create exports folder: " + made.error());
  fs::path canonical = canonicalize_or_self(folder);
  if (is_e_drive_path(path_text(canonical))) return fail(std::string(kEDriveRefusal));
  return canonical;
}

Result<std::string> export_dir_resolve() {
  auto dir = exports_dir();
  if (!dir) return fail(std::move(dir.error()));
  nlohmann::ordered_json j;
  j["path"] = path_text(*dir);
  j["name"] = "Exports";
  return dump(j);
}

Result<std::string> export_write_file(std::string_view file_name, std::string_view data_base64) {
  auto dir = exports_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto name = clean_export_name(file_name);
  if (!name) return fail(std::move(name.error()));
  // Checked whole before any file exists, so a bad text leaves nothing behind.
  if (auto checked = base64::check(data_base64); !checked) return fail("base64: " + checked.error());

  for (int n = 1; n <= kMaxNumber; ++n) {
    const fs::path path = *dir / name->numbered(n);
    auto created = platform::File::create_new(path);
    if (!created) return fail("create export file: " + created.error());
    if (!*created) continue;  // the name is taken: numbering moves on
    platform::File file = std::move(**created);
    if (!is_same_path(path.parent_path(), *dir) || is_e_drive_path(path_text(path))) {
      (void)file.close();
      (void)platform::remove_file(path);
      return fail("export path escaped the Exports folder");
    }
    if (auto written = fill(file, path, data_base64); !written) return fail(std::move(written.error()));
    nlohmann::ordered_json j;
    j["path"] = path_text(path);
    return dump(j);
  }
  return fail("too many exports with the same name");
}

}  // namespace vexa
