#include "framework/media_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/media_entry.hpp"
#include "media_wire/media_channel.hpp"
#include "media_wire/socket_io.hpp"
#include "platform/posix/owned_fd.hpp"

namespace vexa::fw::detail {
namespace {

namespace mc = vexa::media_channel;
using platform::OwnedFd;

// A place among the channels served at once, given back when its holder goes.
class Slot {
 public:
  static std::optional<Slot> take(const std::shared_ptr<std::atomic<unsigned>>& count, unsigned bound) {
    if (count->fetch_add(1) >= bound) {
      count->fetch_sub(1);
      return std::nullopt;
    }
    return Slot(count);
  }
  Slot(Slot&& other) noexcept = default;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (count_) count_->fetch_sub(1);
  }

 private:
  explicit Slot(std::shared_ptr<std::atomic<unsigned>> count) : count_(std::move(count)) {}
  std::shared_ptr<std::atomic<unsigned>> count_;
};

enum class Activity { idle, reading, going };

// What the stream on `fd` is about, seen from outside its thread: a request waiting in its socket
// is as good as a read under way.
Activity activity_of(int fd) {
  pollfd p{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return Activity::idle;
  if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) return Activity::going;
  return (p.revents & POLLIN) ? Activity::reading : Activity::idle;
}

// The streams of one channel, at most `bound` at once. A place is taken by the open that makes a
// stream and given back once its thread has let go of everything. At the bound, the stream idle
// the longest is closed: its element opens the entry again when it next reads, so elements that
// the page dropped but its collector has not yet destroyed do not hold places. Only when every
// stream is in the middle of a read is an open refused.
class StreamTable {
 public:
  explicit StreamTable(unsigned bound) : bound_(bound) {}

  struct Link {
    int fd;
    bool reading = false;
    bool closing = false;
    std::uint64_t used = 0;
  };
  using Handle = std::list<Link>::iterator;

  // A place for one more stream, after closing an idle one and waiting for its thread to go if
  // need be; false when every stream is reading or has a request waiting.
  bool reserve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (taken_ < bound_) {
        ++taken_;
        return true;
      }
      // One closing stream at a time: wait for its thread to go.
      if (std::ranges::none_of(links_, &Link::closing)) {
        Link* idle = nullptr;
        for (Link& link : links_) {
          const Activity activity = link.reading ? Activity::reading : activity_of(link.fd);
          if (activity == Activity::going) {
            link.closing = true;  // its peer closed it: its thread ends by itself
            idle = nullptr;
            break;
          }
          if (activity == Activity::idle && (!idle || link.used < idle->used)) idle = &link;
        }
        if (idle) {
          idle->closing = true;
          // Under the lock: the socket stays open until its link is gone (leave()).
          ::shutdown(idle->fd, SHUT_RDWR);
        } else if (std::ranges::none_of(links_, &Link::closing)) {
          return false;
        }
      }
      freed_.wait(lock);
    }
  }
  // A reserved place that no stream took.
  void release() {
    std::lock_guard lock(mutex_);
    --taken_;
    freed_.notify_all();
  }
  // The reserved place now holds the stream on `fd`.
  Handle enlist(int fd) {
    std::lock_guard lock(mutex_);
    return links_.insert(links_.end(), Link{.fd = fd, .used = ++clock_});
  }
  // The stream's thread has let go of its entry; its socket is closed after this.
  void leave(Handle link) {
    std::lock_guard lock(mutex_);
    links_.erase(link);
    --taken_;
    freed_.notify_all();
  }
  // A request has come in; false when the stream is being closed (its request is then dropped,
  // and the extension asks again on a stream of its own).
  bool begin_read(Handle link) {
    std::lock_guard lock(mutex_);
    if (link->closing) return false;
    link->reading = true;
    return true;
  }
  void end_read(Handle link) {
    std::lock_guard lock(mutex_);
    link->reading = false;
    link->used = ++clock_;
  }

 private:
  const unsigned bound_;
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned taken_ = 0;
  std::uint64_t clock_ = 0;
  std::list<Link> links_;
};

// A place in a channel's table, reserved and then holding one stream; given back when it goes.
class Place {
 public:
  explicit Place(std::shared_ptr<StreamTable> table) : table_(std::move(table)) {}
  Place(Place&& other) noexcept : table_(std::move(other.table_)), link_(other.link_) {}
  Place& operator=(Place&&) = delete;
  ~Place() {
    if (!table_) return;
    if (link_) table_->leave(*link_);
    else table_->release();
  }
  void enlist(int fd) { link_ = table_->enlist(fd); }
  bool begin_read() const { return table_->begin_read(*link_); }
  void end_read() const { table_->end_read(*link_); }

 private:
  std::shared_ptr<StreamTable> table_;
  std::optional<StreamTable::Handle> link_;
};

// One stream. Members go in reverse order: the entry, then the place, then the socket, so the
// peer that sees the socket close finds the place free again.
struct Stream {
  OwnedFd fd;
  Place place;
  std::shared_ptr<DecodedEntry> entry;
};

// Whether a request has begun to arrive, without taking any of it: until the stream is marked as
// reading, the bytes in its socket show the table that it is not idle.
bool request_arrives(int fd) {
  char first;
  ssize_t n;
  do n = ::recv(fd, &first, 1, MSG_PEEK);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

// Answers reads of one entry until the extension closes the stream, or the channel does.
void serve_stream(const Stream& stream) {
  const int fd = stream.fd.get();
  DecodedEntry& entry = *stream.entry;
  mc::ReadRequest request;
  while (request_arrives(fd) && stream.place.begin_read() && mc::recv_all(fd, &request, sizeof request)) {
    if (request.length > mc::kMaxRead) break;
    const std::uint64_t offset = std::min(request.offset, entry.size());
    const std::uint64_t end = std::min(entry.size(), offset + request.length);
    if (!entry.wait_for(end)) {
      const mc::ReadAnswer failed{.length = 0, .failed = 1};
      mc::send_all(fd, &failed, sizeof failed);
      break;
    }
    const mc::ReadAnswer answer{.length = static_cast<std::uint32_t>(end - offset)};
    if (!mc::send_all(fd, &answer, sizeof answer) || !mc::send_all(fd, entry.data() + offset, answer.length)) break;
    stream.place.end_read();
  }
}

}  // namespace

struct MediaServer::State {
  State(std::shared_ptr<const AssetProvider> assets, MediaLimits limits, platform::ThreadStarter start_thread)
      : assets(std::move(assets)), limits(limits), start_thread(start_thread), entries(start_thread) {}

  const std::shared_ptr<const AssetProvider> assets;
  const MediaLimits limits;
  const platform::ThreadStarter start_thread;
  DecodedEntries entries;
  const std::shared_ptr<std::atomic<unsigned>> channels = std::make_shared<std::atomic<unsigned>>(0);

  // One web process's channel: opens entries by URL path until the process closes it.
  void serve_control(int control, const std::shared_ptr<StreamTable>& streams) {
    std::string packet(1 + mc::kMaxPath, '\0');
    for (;;) {
      ssize_t n;
      do n = ::recv(control, packet.data(), packet.size(), MSG_TRUNC);
      while (n < 0 && errno == EINTR);
      if (n <= 0) break;
      if (static_cast<std::size_t>(n) > packet.size() || packet[0] != mc::kOpenRequest) break;
      OwnedFd theirs;
      const mc::OpenAnswer answer =
          open(std::string_view(packet).substr(1, static_cast<std::size_t>(n) - 1), streams, theirs);
      if (!mc::send_packet(control, &answer, sizeof answer, theirs.get())) break;
    }
  }

  // Opens one stream; on success `theirs` is the extension's end of its socket.
  mc::OpenAnswer open(std::string_view url_path, const std::shared_ptr<StreamTable>& streams, OwnedFd& theirs) {
    constexpr mc::OpenAnswer busy{.status = mc::OpenStatus::busy};
    auto opened = assets->open_entry(url_path);
    if (!opened) return {.status = mc::OpenStatus::not_found};
    const std::uint64_t size = opened->size;
    if (!streams->reserve()) return busy;
    Place place(streams);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return busy;
    OwnedFd ours(pair[0]);
    theirs.reset(pair[1]);
    place.enlist(ours.get());
    auto stream = std::make_shared<Stream>(Stream{std::move(ours), std::move(place), entries.get(std::move(*opened))});
    // Not started: the stream goes with the dropped call, and its place and socket with it.
    if (!start_thread([stream] { serve_stream(*stream); })) {
      theirs.reset();
      return busy;
    }
    return {.status = mc::OpenStatus::found, .size = size};
  }
};

MediaServer::MediaServer(std::shared_ptr<const AssetProvider> assets, MediaLimits limits,
                         platform::ThreadStarter start_thread)
    : state_(std::make_shared<State>(std::move(assets), limits, start_thread)) {}

bool MediaServer::serve(int control) const {
  OwnedFd socket(control);
  auto slot = Slot::take(state_->channels, state_->limits.channels);
  if (!slot) return false;
  struct Channel {
    OwnedFd control;  // closed last, as for a stream
    Slot slot;
  };
  auto channel = std::make_shared<Channel>(Channel{std::move(socket), std::move(*slot)});
  auto streams = std::make_shared<StreamTable>(state_->limits.streams_per_channel);
  return bool(state_->start_thread([state = state_, channel, streams] {
    state->serve_control(channel->control.get(), streams);
  }));
}

}  // namespace vexa::fw::detail
