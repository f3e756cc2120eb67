#pragma once
// The UI process's end of the media channel (media_wire/media_channel.hpp), without the web view:
// serves the control socket of each web process, and each stream it opens, on threads of their
// own, never on the main loop. It opens entries of the asset table and nothing else. What one web
// process holds is bounded: at its bound of streams the one idle the longest is closed (the
// extension opens it again when its element reads), and an open finding every stream in the
// middle of a read is answered "busy", which its media element reports as an error. Internal to
// the framework (media_channel.cpp hands it the sockets).
#include <memory>

#include "framework/context.hpp"
#include "platform/thread.hpp"

namespace vexa::fw::detail {

struct MediaLimits {
  // Control channels served at once: one per web process, and a view has a few at most.
  unsigned channels = 32;
  // Streams one channel holds open at once: each costs a thread and a descriptor here, and a
  // page plays a handful at a time (but may hold many more elements that it no longer uses).
  unsigned streams_per_channel = 64;
};

class MediaServer {
 public:
  // `assets` is held by every thread the server starts, for as long as it runs.
  explicit MediaServer(std::shared_ptr<const AssetProvider> assets, MediaLimits limits = {},
                       platform::ThreadStarter start_thread = platform::start_detached_thread);

  // Takes the control socket and serves it on a thread of its own until the web process closes
  // it. False, with the socket closed, past the channel bound or when no thread can start.
  bool serve(int control) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexa::fw::detail
