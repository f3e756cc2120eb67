#include "framework/body_buffer.hpp"

#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/large_buffers.hpp"

namespace vexa::fw::detail {
namespace {

constexpr std::size_t kWipeLimit = std::size_t{1} << 20;
constexpr std::size_t kPoolSize = 2;

std::vector<std::string>& pool() {
  static std::vector<std::string> buffers;
  return buffers;
}

}  // namespace

BodyBuffer::BodyBuffer() {
  if (!pool().empty()) {
    buffer_ = std::move(pool().back());
    pool().pop_back();
  }
}

BodyBuffer::~BodyBuffer() { retire(std::move(buffer_), used_); }

void BodyBuffer::resize(std::size_t size) {
  if (size >= platform::kLargeBufferBytes && buffer_.capacity() < size) {
    std::string large = platform::take_buffer(size);
    large.append(buffer_);
    if (buffer_.capacity() >= platform::kLargeBufferBytes) {
      // Outgrown while reading a body of unknown length: freed now, so it does not stay parked
      // beside the larger one for the rest of the request.
      platform::free_buffer(std::move(buffer_));
    } else {
      const std::size_t written = buffer_.size();
      retire(std::move(buffer_), written);
    }
    buffer_ = std::move(large);
  }
  buffer_.resize(size);
}

void BodyBuffer::retire(std::string buffer, std::size_t written) {
  explicit_bzero(buffer.data(), std::min({written, buffer.size(), kWipeLimit}));
  if (buffer.capacity() >= platform::kLargeBufferBytes) {
    platform::give_back_buffer(std::move(buffer));
  } else if (pool().size() < kPoolSize) {
    pool().push_back(std::move(buffer));
  }
}

}  // namespace vexa::fw::detail
