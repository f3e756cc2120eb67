#pragma once
// The private channel between the web-process extension and the UI process, which carries the
// bytes of the asset table's entries to the page's media elements and nothing else. Shared by
// both ends; plain data only.
//
// The extension asks the web context for the channel with a user message named kChannelMessage;
// the reply carries one end of a socket pair (SOCK_SEQPACKET) in its fd list. On that control
// socket each request is one packet, an OpenRequest tag followed by the URL path (as in the
// address, not decoded); the answer is an OpenAnswer packet, carrying with it, when the entry
// was opened, one end of a stream socket for that entry alone. On a stream socket the extension
// writes ReadRequests and reads, for each, a ReadAnswer followed by that many bytes. Closing a
// stream socket ends the stream; closing the control socket ends the channel.
#include <cstdint>

namespace vexa::media_channel {

inline constexpr const char* kChannelMessage = "vexa-media-channel";
inline constexpr const char* kScheme = "vexa";
inline constexpr std::uint32_t kMaxPath = 4096;
inline constexpr std::uint32_t kMaxRead = 1u << 20;

inline constexpr char kOpenRequest = 'O';

enum class OpenStatus : std::uint8_t {
  not_found = 0,  // no such entry
  found = 1,      // a stream socket comes with this answer
  busy = 2,       // the entry exists, but every stream of this channel is in the middle of a read
};

struct OpenAnswer {
  OpenStatus status = OpenStatus::not_found;
  std::uint8_t pad[7] = {};
  std::uint64_t size = 0;  // the entry's decoded size
};

struct ReadRequest {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // at most kMaxRead
  std::uint32_t pad = 0;
};

struct ReadAnswer {
  std::uint32_t length = 0;  // bytes that follow; fewer than asked only at the end of the entry
  std::uint32_t failed = 0;  // 1: the entry is damaged, nothing follows
};

}  // namespace vexa::media_channel
