#include "repo_downloads/zip_extract.hpp"

#include <zip.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "platform/anchored_dir.hpp"
#include "repo_downloads/zip_raw_names.hpp"

namespace vexa::repo {
namespace {

struct ZipArchiveDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDeleter>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileDeleter>;

std::string zip_code_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The folder chain below the extraction root that the previous entry used; archives list a
// folder's files together, so most entries reuse it.
class FolderCache {
 public:
  explicit FolderCache(platform::AnchoredDir root) : root_(std::move(root)) {}

  Result<const platform::AnchoredDir*> folder(std::span<const std::string_view> parts) {
    if (parts.empty()) return &root_;
    if (std::equal(parts.begin(), parts.end(), cached_parts_.begin(), cached_parts_.end())) return &cached_;
    platform::AnchoredDir current;
    const platform::AnchoredDir* at = &root_;
    for (auto part : parts) {
      auto next = at->make_subdir(part);
      if (!next) return fail("mkdir:" + next.error());
      current = std::move(*next);
      at = &current;
    }
    cached_ = std::move(current);
    cached_parts_.assign(parts.begin(), parts.end());
    return &cached_;
  }

 private:
  platform::AnchoredDir root_;
  platform::AnchoredDir cached_;
  std::vector<std::string> cached_parts_;
};

Result<void> copy_entry(zip_t* za, zip_uint64_t index, platform::OutputFile& out, std::span<char> buffer) {
  ZipFile file(zip_fopen_index(za, index, 0));
  if (!file) return fail("write:" + std::string(zip_strerror(za)));
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return fail("write:" + std::string(zip_file_strerror(file.get())));
    if (n == 0) break;
    auto written = out.write_all(std::as_bytes(buffer.first(static_cast<std::size_t>(n))));
    if (!written) return fail("write:" + written.error());
  }
  if (auto closed = out.close(); !closed) return fail("write:" + closed.error());
  return {};
}

struct CheckedEntry {
  zip_uint64_t index;
  EntryPath path;  // views into the reader's copy of the name, alive while the archive is open
};

// Every entry's name, checked before anything is written. The reader must have read the one
// directory the raw scan finds, entry for entry: it shows a NUL in a name as a blank, so only
// the raw name can show one, and only if both read the same directory. No two entries may write
// one path.
Result<std::vector<CheckedEntry>> checked_entries(zip_t* za, const std::filesystem::path& archive) {
  auto raw = raw_entry_names(archive);
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (!raw || count < 0 || raw->size() != static_cast<std::uint64_t>(count)) return fail("zip_path");
  std::vector<CheckedEntry> entries;
  entries.reserve(raw->size());
  std::unordered_map<std::string, bool> targets;  // below the extraction folder: whether a folder
  for (zip_uint64_t index = 0; index < raw->size(); ++index) {
    zip_stat_t st;
    zip_stat_init(&st);
    const char* reader_name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    if (!reader_name || zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return fail("zip:" + std::string(zip_strerror(za)));
    }
    const RawEntryName& raw_name = (*raw)[index];
    const std::string& shown = raw_name.unicode ? *raw_name.unicode : raw_name.stored;
    auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (has_nul(raw_name.stored) || has_nul(shown) || shown != reader_name) return fail("zip_path");
    auto path = entry_path(st.name);
    if (!path) return fail(path.error());
    if (path->parts.empty()) continue;
    // Names that differ in their separators or empty components land on one path, where the
    // later entry would replace the earlier. A folder named twice loses nothing.
    std::string target;
    for (auto part : path->parts) target.append(target.empty() ? "" : "/").append(part);
    auto [at, added] = targets.try_emplace(std::move(target), path->folder);
    if (!added && !(at->second && path->folder)) return fail("zip_path");
    entries.push_back({index, std::move(*path)});
  }
  return entries;
}

}  // namespace

Result<EntryPath> entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail("zip_path");
  if (!name.empty() && is_separator(name.front())) return fail("zip_path");
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return fail("zip_path");
  }
  EntryPath out;
  out.folder = !name.empty() && is_separator(name.back());
  bool first = true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return fail("zip_path");
    if (first) {
      first = false;  // the archive's top folder
      continue;
    }
    out.parts.push_back(part);
  }
  // A lone name at the top is a file outside any top folder: nothing remains.
  return out;
}

Result<void> extract_dropping_top(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  auto fd = platform::open_read_fd(archive);
  if (!fd) return fail("open_zip:" + fd.error());
  int code = 0;
  ZipArchive za(zip_fdopen(*fd, ZIP_RDONLY, &code));
  if (!za) {
    platform::close_fd(*fd);
    return fail("zip:" + zip_code_text(code));
  }
  auto checked = checked_entries(za.get(), archive);
  if (!checked) return fail(checked.error());
  auto root = platform::AnchoredDir::open(dest);
  if (!root) return fail("mkdir:" + root.error());
  FolderCache folders(std::move(*root));
  auto buffer = std::make_unique<std::array<char, 256 * 1024>>();
  for (const auto& [index, path] : *checked) {
    std::span<const std::string_view> parts(path.parts);
    if (path.folder) {
      auto made = folders.folder(parts);
      if (!made) return fail(made.error());
      continue;
    }
    auto parent = folders.folder(parts.first(parts.size() - 1));
    if (!parent) return fail(parent.error());
    auto out = (*parent)->create_file(parts.back());
    if (!out) return fail("write:" + out.error());
    if (auto copied = copy_entry(za.get(), index, *out, *buffer); !copied) return copied;
  }
  return {};
}

}  // namespace vexa::repo
