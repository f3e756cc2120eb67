#include "framework/asset_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa::fw::detail {
namespace {

// Where a read's bytes come from. nullopt: none yet, the caller waits for a ready source.
class Feed {
 public:
  virtual ~Feed() = default;
  virtual Result<std::optional<std::size_t>> read(std::span<char> out) = 0;
  virtual bool readable() = 0;
  virtual void wait_readable() = 0;
};

// Small bodies: decoded in the read itself.
class InlineFeed final : public Feed {
 public:
  explicit InlineFeed(std::unique_ptr<AssetBody> body) : body_(std::move(body)) {}
  Result<std::optional<std::size_t>> read(std::span<char> out) override {
    auto got = body_->read(out);
    if (!got) return fail(got.error());
    return *got;
  }
  bool readable() override { return true; }
  void wait_readable() override {}

 private:
  std::unique_ptr<AssetBody> body_;
};

// Large bodies: a thread of their own decodes a little ahead into a small ring while the web
// view is busy with what it already has, so a read on the main loop is a copy, as from a memory
// stream. The ring bounds the memory, whatever the body's size.
class ReadAheadFeed final : public Feed {
 public:
  static constexpr std::size_t kRing = 256u << 10;
  static constexpr std::size_t kStep = 64u << 10;

  ReadAheadFeed(std::unique_ptr<AssetBody> body, GMainContext* context)
      : body_(std::move(body)), context_(g_main_context_ref(context)), ring_(kRing) {
    thread_ = std::thread([this] { produce(); });
  }
  ~ReadAheadFeed() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_one();
    thread_.join();
    g_main_context_unref(context_);
  }

  Result<std::optional<std::size_t>> read(std::span<char> out) override {
    std::unique_lock lock(mutex_);
    if (tail_ == head_) {
      if (!done_) return std::optional<std::size_t>();
      if (!error_.empty()) return fail(error_);
      return std::optional<std::size_t>(0);
    }
    const std::size_t at = head_ % kRing;
    const std::size_t n = std::min({out.size(), tail_ - head_, kRing - at});
    std::memcpy(out.data(), ring_.data() + at, n);
    head_ += n;
    lock.unlock();
    space_.notify_one();
    return std::optional<std::size_t>(n);
  }
  bool readable() override {
    std::lock_guard lock(mutex_);
    return tail_ != head_ || done_;
  }
  void wait_readable() override {
    std::unique_lock lock(mutex_);
    data_.wait(lock, [&] { return tail_ != head_ || done_; });
  }

 private:
  void produce() {
    for (;;) {
      std::size_t at, room;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stop_ || kRing - (tail_ - head_) >= kStep; });
        if (stop_) return;
        at = tail_ % kRing;
        room = std::min(kRing - (tail_ - head_), kRing - at);
      }
      // The free part of the ring is the producer's alone until tail_ moves.
      auto got = body_->read({ring_.data() + at, std::min(room, kStep)});
      bool finished;
      {
        std::lock_guard lock(mutex_);
        if (!got) error_ = got.error();
        else tail_ += *got;
        done_ = finished = !got || *got == 0;
      }
      data_.notify_one();
      g_main_context_wakeup(context_);
      if (finished) return;
    }
  }

  std::unique_ptr<AssetBody> body_;
  GMainContext* context_;
  std::vector<char> ring_;
  std::mutex mutex_;
  std::condition_variable space_, data_;
  std::size_t head_ = 0, tail_ = 0;  // bytes taken and made, in total
  bool done_ = false, stop_ = false;
  std::string error_;
  std::thread thread_;
};

// Ready while the stream's feed has bytes or its end (or the stream is closed); checked each
// time the loop polls, and the feed's thread wakes the loop when that changes.
struct ReadySource {
  GSource source;
  GObject* stream;  // a reference of its own
};

bool stream_readable(GObject* stream);

gboolean ready_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return stream_readable(reinterpret_cast<ReadySource*>(source)->stream);
}
gboolean ready_check(GSource* source) { return stream_readable(reinterpret_cast<ReadySource*>(source)->stream); }
gboolean ready_dispatch(GSource*, GSourceFunc callback, gpointer data) {
  return callback ? callback(data) : G_SOURCE_CONTINUE;
}
void ready_finalize(GSource* source) { g_object_unref(reinterpret_cast<ReadySource*>(source)->stream); }
GSourceFuncs kReadyFuncs = {ready_prepare, ready_check, ready_dispatch, ready_finalize, nullptr, nullptr};

}  // namespace
}  // namespace vexa::fw::detail

namespace {

using vexa::fw::detail::Feed;

struct VexaAssetStream {
  GInputStream parent;
  Feed* feed;  // owned; null once closed
};

struct VexaAssetStreamClass {
  GInputStreamClass parent_class;
};

void vexa_asset_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(VexaAssetStream, vexa_asset_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, vexa_asset_stream_pollable_init))

VexaAssetStream* self(gpointer stream) { return reinterpret_cast<VexaAssetStream*>(stream); }

gssize read_feed(gpointer stream, void* buffer, gsize count, bool blocking, GError** error) {
  Feed* feed = self(stream)->feed;
  if (!feed) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "stream is closed");
    return -1;
  }
  for (;;) {
    auto got = feed->read({static_cast<char*>(buffer), std::min<gsize>(count, G_MAXSSIZE)});
    if (!got) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, got.error().c_str());
      return -1;
    }
    if (*got) return static_cast<gssize>(**got);
    if (!blocking) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "not decoded yet");
      return -1;
    }
    feed->wait_readable();
  }
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return read_feed(stream, buffer, count, true, error);
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return read_feed(stream, buffer, count, false, error);
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  // The decoder's window goes back as soon as the web view is done, not when the stream is freed.
  delete self(stream)->feed;
  self(stream)->feed = nullptr;
  return TRUE;
}

gboolean can_poll(GPollableInputStream*) { return TRUE; }
gboolean is_readable(GPollableInputStream* stream) { return !self(stream)->feed || self(stream)->feed->readable(); }

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_source_new(&vexa::fw::detail::kReadyFuncs, sizeof(vexa::fw::detail::ReadySource));
  reinterpret_cast<vexa::fw::detail::ReadySource*>(ready)->stream = G_OBJECT(g_object_ref(stream));
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

}  // namespace

namespace vexa::fw::detail {
namespace {
// Closed: ready, so a read fails at once.
bool stream_readable(GObject* stream) { return is_readable(G_POLLABLE_INPUT_STREAM(stream)); }
}  // namespace
}  // namespace vexa::fw::detail

namespace {

void vexa_asset_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = can_poll;
  iface->is_readable = is_readable;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

void finalize(GObject* object) {
  delete self(object)->feed;
  G_OBJECT_CLASS(vexa_asset_stream_parent_class)->finalize(object);
}

void vexa_asset_stream_class_init(VexaAssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_fn;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_fn;
}

void vexa_asset_stream_init(VexaAssetStream* stream) { stream->feed = nullptr; }

}  // namespace

namespace vexa::fw::detail {

GInputStream* asset_stream_new(std::unique_ptr<AssetBody> body, std::uint64_t size) {
  Feed* feed = nullptr;
  if (size >= kReadAheadFrom) {
    try {
      feed = new ReadAheadFeed(std::move(body), g_main_context_get_thread_default()
                                                    ? g_main_context_get_thread_default()
                                                    : g_main_context_default());
    } catch (const std::system_error&) {
      // No thread to be had: decode in the reads instead.
    }
  }
  if (!feed) feed = new InlineFeed(std::move(body));
  auto* stream = self(g_object_new(vexa_asset_stream_get_type(), nullptr));
  stream->feed = feed;
  return G_INPUT_STREAM(stream);
}

}  // namespace vexa::fw::detail
