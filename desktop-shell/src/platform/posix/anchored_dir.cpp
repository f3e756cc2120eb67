#include "platform/anchored_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace vexa::platform {
namespace {

std::string sys_error(int err) { return std::strerror(err); }

// A component handed to *at() must stay one level below its folder.
bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

AnchoredDir::~AnchoredDir() {
  if (fd_ >= 0) ::close(fd_);
}
AnchoredDir::AnchoredDir(AnchoredDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
AnchoredDir& AnchoredDir::operator=(AnchoredDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<AnchoredDir> AnchoredDir::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(errno));
  return AnchoredDir(fd);
}

Result<AnchoredDir> AnchoredDir::make_subdir(std::string_view name) const {
  if (!plain_component(name)) return fail(sys_error(EINVAL));
  std::string n(name);
  if (::mkdirat(fd_, n.c_str(), 0755) != 0 && errno != EEXIST) return fail(sys_error(errno));
  // O_NOFOLLOW: a link standing where the folder should be is refused, not entered.
  int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(errno));
  return AnchoredDir(fd);
}

Result<OutputFile> AnchoredDir::create_file(std::string_view name) const {
  if (!plain_component(name)) return fail(sys_error(EINVAL));
  std::string n(name);
  int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(sys_error(errno));
  return OutputFile(fd);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}
OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(sys_error(errno));
  return OutputFile(fd);
}

Result<void> OutputFile::write_all(std::span<const std::byte> data) {
  const std::byte* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> OutputFile::close() {
  if (fd_ < 0) return {};
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return fail(sys_error(errno));
  return {};
}

Result<int> open_read_fd(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(errno));
  return fd;
}

void close_fd(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

}  // namespace vexa::platform
