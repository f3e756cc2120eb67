#pragma once
// File-system calls for the workspace and export commands. Every failure is the system's own
// text (strerror); a path holding a NUL byte fails before any call is made.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa::platform {

struct FileStatus {
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;  // whole milliseconds since 1970, 0 before
};

// None: no such entry (it is missing, or a component of its path is not a folder).
Result<std::optional<FileStatus>> file_status(const std::filesystem::path& path);  // links followed
Result<std::optional<FileStatus>> link_status(const std::filesystem::path& path);  // the entry itself

Result<std::filesystem::path> real_path(const std::filesystem::path& path);
Result<std::filesystem::path> read_link(const std::filesystem::path& path);
Result<std::filesystem::path> current_dir();

// Creates the folder and every missing parent; an existing folder is no error.
Result<void> create_dir_all(const std::filesystem::path& path);
Result<void> remove_file(const std::filesystem::path& path);
Result<void> remove_empty_dir(const std::filesystem::path& path);
// Removes a folder with everything in it; links inside are removed, never followed.
Result<void> remove_tree(const std::filesystem::path& path);
// Replaces an existing file at `to`.
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

struct DirEntryInfo {
  std::string name;
  bool is_dir = false;  // the entry itself is a folder (a link to one is not)
};

class DirReader {
 public:
  static Result<DirReader> open(const std::filesystem::path& path);
  DirReader(DirReader&& other) noexcept;
  DirReader& operator=(DirReader&& other) noexcept;
  ~DirReader();
  // The next entry other than "." and ".."; none at the end.
  Result<std::optional<DirEntryInfo>> next();

 private:
  explicit DirReader(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;
};

class File {
 public:
  static Result<File> open_read(const std::filesystem::path& path);
  // Creates the file (with `mode`, less the umask) or truncates an existing one.
  static Result<File> create_truncate(const std::filesystem::path& path, unsigned mode = 0666);
  // Creates a new file; none when the name is already taken (nothing is opened or changed).
  static Result<std::optional<File>> create_new(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  Result<std::uint64_t> size() const;
  // Fills `buffer` unless the file ends first; gives the bytes read.
  Result<std::size_t> read_full(char* buffer, std::size_t size);
  // The same from `offset`, leaving the file position alone.
  Result<std::size_t> read_full_at(std::uint64_t offset, char* buffer, std::size_t size);
  Result<void> write_all(std::string_view bytes);
  // Flushes the file's data to the disk.
  Result<void> sync();
  // Reports a failure of the final close.
  Result<void> close();

 private:
  friend Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Replaces `path` by a file holding exactly `bytes`: written beside it, flushed and renamed over
// it, so a crash leaves either the old content or the new.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file, read to its end (files under /proc report no size). A read that
// fails part way, as for a process that ends meanwhile, is an error, never an exception.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// Creates (mode 0644, less the umask) or truncates the file and writes exactly `bytes`, in place.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vexa::platform
