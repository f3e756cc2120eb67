#pragma once
// The buffer a bridge request's body is read into. Small bodies reuse buffers kept between
// requests; large ones (file contents as Base64) come from and go back to the large-buffer
// parking, so a peak does not stay resident. Used on the command thread only, one request at a
// time.
#include <cstddef>
#include <string>

namespace vexa::fw::detail {

class BodyBuffer {
 public:
  BodyBuffer();
  // Small bodies can carry secrets (provider keys, passwords): what was read is wiped. Large
  // ones are file contents, where a wipe would only cost time.
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Makes the buffer `size` bytes long, keeping what it holds.
  void resize(std::size_t size);
  std::string& get() { return buffer_; }
  void set_used(std::size_t used) { used_ = used; }

 private:
  static void retire(std::string buffer, std::size_t written);
  std::string buffer_;
  std::size_t used_ = 0;
};

}  // namespace vexa::fw::detail
