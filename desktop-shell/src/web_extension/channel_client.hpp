#pragma once
// The extension's end of the media channel (see media_wire/media_channel.hpp): the control socket
// the UI process handed over, and one stream per open entry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vexa::media_channel {

// Takes the control socket; called once, on the web process's main thread.
void client_set_control(int fd);
// Says that no channel will come, so nobody waits for one.
void client_give_up();

struct Stream {
  int fd = -1;
  std::uint64_t size = 0;
};

enum class OpenError {
  no_channel,
  not_found,
  busy,  // every stream the UI process serves this web process is in the middle of a read
  failed,
};

struct OpenResult {
  std::optional<Stream> stream;
  OpenError error = OpenError::failed;
};

// Opens the entry a URL path names. May wait a little for the channel unless called on the
// thread that would deliver it.
OpenResult client_open(std::string_view url_path);

inline constexpr long long kReadFailed = -1;    // the entry is damaged
inline constexpr long long kStreamClosed = -2;  // the UI process closed the stream: open the entry again

// Reads up to `size` bytes at `offset`; the count read (0 at the end), kReadFailed or
// kStreamClosed.
long long client_read(int fd, std::uint64_t offset, char* out, std::size_t size);

}  // namespace vexa::media_channel
