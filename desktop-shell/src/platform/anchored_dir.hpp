#pragma once
// A folder opened once, below which files and folders are created by name relative to it,
// never through a symbolic link, so nothing written can land outside it. Errors are the
// system's message (strerror).
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace vexa::platform {

class OutputFile;

class AnchoredDir {
 public:
  AnchoredDir() = default;
  ~AnchoredDir();
  AnchoredDir(AnchoredDir&& other) noexcept;
  AnchoredDir& operator=(AnchoredDir&& other) noexcept;

  // Opens an existing folder; the last component must not be a link.
  static Result<AnchoredDir> open(const std::filesystem::path& path);

  // `name` is one plain component (no "/", not "." or ".."). An existing folder is reused;
  // an existing link or file fails.
  Result<AnchoredDir> make_subdir(std::string_view name) const;
  // Creates or truncates the file `name`; an existing link fails.
  Result<OutputFile> create_file(std::string_view name) const;

  bool valid() const { return fd_ >= 0; }

 private:
  explicit AnchoredDir(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  // Creates or truncates a file at a plain path.
  static Result<OutputFile> create(const std::filesystem::path& path);

  Result<void> write_all(std::span<const std::byte> data);
  Result<void> close();  // reports a failure of the final close (e.g. a late disk-full)

 private:
  friend class AnchoredDir;
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens a file for reading and hands the descriptor over (for libraries that take one).
Result<int> open_read_fd(const std::filesystem::path& path);
void close_fd(int fd) noexcept;

}  // namespace vexa::platform
