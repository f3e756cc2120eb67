#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace vexa::platform {
namespace fs = std::filesystem;
namespace {

Error errno_error(int err = errno) { return fail(std::strerror(err)); }

// C calls stop at a NUL byte, which would make them act on another path than the one given.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }
Error nul_error() { return fail("file name contained an unexpected NUL byte"); }

bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

FileStatus to_status(const struct stat& st) {
  FileStatus s;
  s.is_dir = S_ISDIR(st.st_mode);
  s.is_symlink = S_ISLNK(st.st_mode);
  s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (st.st_mtim.tv_sec >= 0) {
    s.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                 static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  }
  return s;
}

Result<std::optional<FileStatus>> status_with(int (*call)(const char*, struct stat*), const fs::path& path) {
  if (has_nul(path)) return nul_error();
  struct stat st;
  if (call(path.c_str(), &st) != 0) {
    if (is_missing(errno)) return std::optional<FileStatus>();
    return errno_error();
  }
  return std::optional<FileStatus>(to_status(st));
}

Result<int> open_fd(const fs::path& path, int flags, mode_t mode = 0666) {
  if (has_nul(path)) return nul_error();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error();
  return fd;
}

}  // namespace

Result<std::optional<FileStatus>> file_status(const fs::path& path) { return status_with(::stat, path); }
Result<std::optional<FileStatus>> link_status(const fs::path& path) { return status_with(::lstat, path); }

Result<fs::path> real_path(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return errno_error();
  return fs::path(resolved.get());
}

Result<fs::path> read_link(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno_error();
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return fs::path(std::move(target));
    }
    target.resize(target.size() * 2);
  }
}

Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(ec.message());
  return cwd;
}

Result<void> create_dir_all(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  if (path.empty()) return {};
  auto made = [&]() -> Result<bool> {  // false: a parent is missing
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int err = errno;
    if (err == ENOENT) return false;
    struct stat st;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return errno_error(err);
  };
  auto first = made();
  if (!first) return fail(std::move(first.error()));
  if (*first) return {};
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return errno_error(ENOENT);
  if (auto up = create_dir_all(parent); !up) return up;
  auto second = made();
  if (!second) return fail(std::move(second.error()));
  if (!*second) return errno_error(ENOENT);
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  if (::unlink(path.c_str()) != 0) return errno_error();
  return {};
}

Result<void> remove_empty_dir(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  if (::rmdir(path.c_str()) != 0) return errno_error();
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> rename_entry(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return nul_error();
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error();
  return {};
}

// ---- DirReader

Result<DirReader> DirReader::open(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errno_error();
  return DirReader(dir);
}

DirReader::DirReader(DirReader&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
DirReader& DirReader::operator=(DirReader&& other) noexcept {
  if (this != &other) {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}
DirReader::~DirReader() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

Result<std::optional<DirEntryInfo>> DirReader::next() {
  DIR* dir = static_cast<DIR*>(dir_);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return errno_error();
      return std::optional<DirEntryInfo>();
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntryInfo info{.name = std::string(name)};
    if (e->d_type != DT_UNKNOWN) {
      info.is_dir = e->d_type == DT_DIR;
    } else {
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
      info.is_dir = S_ISDIR(st.st_mode);
    }
    return std::optional<DirEntryInfo>(std::move(info));
  }
}

// ---- File

Result<File> File::open_read(const fs::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return fail(std::move(fd.error()));
  return File(*fd);
}

Result<File> File::create_truncate(const fs::path& path, unsigned mode) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode));
  if (!fd) return fail(std::move(fd.error()));
  return File(*fd);
}

Result<std::optional<File>> File::create_new(const fs::path& path) {
  if (has_nul(path)) return nul_error();
  // O_EXCL also refuses a name held by a symbolic link, dangling or not.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<File>();
    return errno_error();
  }
  return std::optional<File>(File(fd));
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno_error();
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

namespace {

// Repeats `read_some(done)` (bytes read at `done`, 0 at the end, -1 on failure) until the buffer
// is full or the file ends.
template <typename ReadSome>
Result<std::size_t> fill(std::size_t size, ReadSome read_some) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read_some(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

Result<std::size_t> File::read_full(char* buffer, std::size_t size) {
  return fill(size, [&](std::size_t done) { return ::read(fd_, buffer + done, size - done); });
}

Result<std::size_t> File::read_full_at(std::uint64_t offset, char* buffer, std::size_t size) {
  return fill(size, [&](std::size_t done) {
    return ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
  });
}

Result<std::string> read_whole_file(const fs::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(std::move(file.error()));
  std::string text;
  std::size_t chunk = 4096;
  for (;;) {
    const std::size_t used = text.size();
    text.resize(used + chunk);
    auto n = file->read_full(text.data() + used, chunk);
    if (!n) return fail(std::move(n.error()));
    text.resize(used + *n);
    if (*n < chunk) return text;
    chunk = std::min<std::size_t>(chunk * 2, 1 << 20);
  }
}

Result<void> write_whole_file(const fs::path& path, std::string_view bytes) {
  auto file = File::create_truncate(path, 0644);
  if (!file) return fail(std::move(file.error()));
  if (auto written = file->write_all(bytes); !written) return written;
  return file->close();
}

Result<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Linux moves at most about 2 GiB per call.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    const ssize_t n = ::write(fd_, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::sync() {
  if (::fsync(fd_) != 0) return errno_error();
  return {};
}

Result<void> File::close() {
  const int fd = std::exchange(fd_, -1);
  // Linux frees the descriptor even when close reports an error; never retry it.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return errno_error();
  return {};
}

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  if (has_nul(path)) return nul_error();
  std::string temp = (path.parent_path() / ("." + path.filename().native() + ".XXXXXX")).native();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_error();
  File file(fd);
  auto done = file.write_all(bytes);
  if (done) done = file.sync();
  if (done) done = file.close();
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = errno_error();
  if (!done) ::unlink(temp.c_str());
  return done;
}

}  // namespace vexa::platform
