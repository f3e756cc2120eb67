#include "framework/media_channel.hpp"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/gobject_ptr.hpp"
#include "media_wire/media_channel.hpp"
#include "media_wire/socket_io.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace vexa::fw::detail {
namespace {

namespace mc = vexa::media_channel;
using mc::recv_all;
using mc::send_all;
constexpr const char* kExtensionFile = "libvexa-media.so";
constexpr std::size_t kDecodeStep = 1u << 20;

// One decoded copy of an entry, shared by every stream reading it and gone with the last one.
// A thread of its own decodes it front to back; a read waits only for the bytes it asks for, so
// playback starts before a long entry is whole. Bytes below `ready` never change again.
class DecodedEntry {
 public:
  explicit DecodedEntry(std::uint64_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      failed_ = true;
      return;
    }
    data_ = static_cast<char*>(p);
    platform::advise_huge_pages(data_, size_);
  }
  ~DecodedEntry() {
    if (data_) ::munmap(data_, size_);
  }
  DecodedEntry(const DecodedEntry&) = delete;
  DecodedEntry& operator=(const DecodedEntry&) = delete;

  std::uint64_t size() const { return size_; }

  // Runs on the decoding thread; stops early once no stream holds the entry.
  static void decode(std::weak_ptr<DecodedEntry> weak, std::unique_ptr<AssetBody> body) {
    for (;;) {
      auto self = weak.lock();
      if (!self) return;
      if (self->failed_) return;
      const std::uint64_t done = self->ready_;  // only this thread writes it
      if (done == self->size_) return;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kDecodeStep, self->size_ - done));
      auto n = body->read({self->data_ + done, want});
      std::lock_guard lock(self->mutex_);
      if (!n || *n == 0) self->failed_ = true;  // damaged, or shorter than its recorded size
      else self->ready_ = done + *n;
      self->changed_.notify_all();
    }
  }

  // Waits until [offset, end) is decoded; false when it never will be.
  bool wait_for(std::uint64_t end) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_ >= end || failed_; });
    return ready_ >= end;
  }
  const char* data() const { return data_; }

 private:
  std::uint64_t size_;
  char* data_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t ready_ = 0;
  bool failed_ = false;
};

std::mutex g_entries_mutex;
std::map<std::string, std::weak_ptr<DecodedEntry>, std::less<>> g_entries;

std::shared_ptr<DecodedEntry> decoded_entry(AssetStream stream) {
  std::lock_guard lock(g_entries_mutex);
  std::erase_if(g_entries, [](const auto& item) { return item.second.expired(); });
  if (auto it = g_entries.find(stream.key); it != g_entries.end()) return it->second.lock();
  auto entry = std::make_shared<DecodedEntry>(stream.size);
  g_entries.emplace(std::string(stream.key), entry);
  std::thread(DecodedEntry::decode, std::weak_ptr(entry), std::move(stream.body)).detach();
  return entry;
}

// One stream: answers reads of one entry until the extension closes it.
void serve_stream(int fd, std::shared_ptr<DecodedEntry> entry) {
  mc::ReadRequest request;
  while (recv_all(fd, &request, sizeof request)) {
    if (request.length > mc::kMaxRead) break;
    const std::uint64_t offset = std::min(request.offset, entry->size());
    const std::uint64_t end = std::min(entry->size(), offset + request.length);
    mc::ReadAnswer answer{.length = static_cast<std::uint32_t>(end - offset)};
    if (!entry->wait_for(end)) {
      answer = {.length = 0, .failed = 1};
      send_all(fd, &answer, sizeof answer);
      break;
    }
    if (!send_all(fd, &answer, sizeof answer) || !send_all(fd, entry->data() + offset, answer.length)) break;
  }
  ::close(fd);
}

bool send_answer(int control, const mc::OpenAnswer& answer, int passed) {
  iovec iov{const_cast<mc::OpenAnswer*>(&answer), sizeof answer};
  alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (passed >= 0) {
    msg.msg_control = buffer;
    msg.msg_controllen = sizeof buffer;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
  }
  ssize_t n;
  do n = ::sendmsg(control, &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof answer);
}

// One web process's channel: opens entries by URL path until the process closes it.
void serve_control(int control, const AssetProvider* assets) {
  std::string packet(1 + mc::kMaxPath, '\0');
  for (;;) {
    ssize_t n;
    do n = ::recv(control, packet.data(), packet.size(), MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > packet.size() || packet[0] != mc::kOpenRequest) break;
    auto stream = assets->open_entry(std::string_view(packet).substr(1, static_cast<std::size_t>(n) - 1));
    if (!stream) {
      if (!send_answer(control, {}, -1)) break;
      continue;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      if (!send_answer(control, {}, -1)) break;
      continue;
    }
    const std::uint64_t size = stream->size;
    std::thread(serve_stream, pair[0], decoded_entry(std::move(*stream))).detach();
    const bool sent = send_answer(control, {.found = 1, .size = size}, pair[1]);
    ::close(pair[1]);
    if (!sent) break;
  }
  ::close(control);
}

gboolean on_user_message(WebKitWebContext*, WebKitUserMessage* message, gpointer assets) {
  if (std::strcmp(webkit_user_message_get_name(message), mc::kChannelMessage) != 0) return FALSE;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(mc::kChannelMessage, nullptr));
    return TRUE;
  }
  std::thread(serve_control, pair[0], static_cast<const AssetProvider*>(assets)).detach();
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new_from_array(&pair[1], 1));  // takes the fd
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(mc::kChannelMessage, nullptr, fds.get()));
  return TRUE;
}

}  // namespace

std::string find_media_extension(const std::string& dir) {
  if (dir.empty()) return {};
  for (const char* relative : {"web-extensions", "../lib/vexa-studio/web-extensions"}) {
    std::error_code ec;
    const auto folder = std::filesystem::path(dir) / relative;
    if (std::filesystem::is_regular_file(folder / kExtensionFile, ec))
      return std::filesystem::weakly_canonical(folder, ec).string();
  }
  return {};
}

void serve_media_channel(WebKitWebContext* context, const AssetProvider& assets) {
  static const std::string folder = [] {
    auto exe = platform::current_executable_path();
    return exe ? find_media_extension(std::filesystem::path(*exe).parent_path().string()) : std::string();
  }();
  if (folder.empty()) {
    static bool said = false;
    if (!std::exchange(said, true))
      std::fprintf(stderr, "vexa-studio: media elements cannot play vexa:// addresses: %s not found beside the executable\n",
                   kExtensionFile);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  g_signal_connect(context, "user-message-received", G_CALLBACK(on_user_message), const_cast<AssetProvider*>(&assets));
}

}  // namespace vexa::fw::detail
