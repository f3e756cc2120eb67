// The UI process's end of the media channel, driven directly over its sockets as web processes
// drive it: many streams of one entry opened, read and closed from several threads at once, the
// bounds on what one web process can hold, and threads that cannot start.
#include "framework/media_server.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_wire/media_channel.hpp"
#include "media_wire/socket_io.hpp"
#include "platform/posix/owned_fd.hpp"

namespace vexa::fw::detail {
namespace {

namespace mc = vexa::media_channel;
using platform::OwnedFd;

// Reads an in-memory entry a few KiB at a time, as the table's decoder hands out its bytes.
class MemoryBody final : public AssetBody {
 public:
  explicit MemoryBody(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read(std::span<char> out) override {
    const std::size_t n = std::min({out.size(), bytes_->size() - at_, std::size_t{16} << 10});
    std::memcpy(out.data(), bytes_->data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t at_ = 0;
};

// Holds back every read of the entries behind it until it opens.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_cv_.wait(lock, [&] { return opened_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool opened_ = false;
};

class GatedBody final : public AssetBody {
 public:
  GatedBody(std::shared_ptr<const std::string> bytes, std::shared_ptr<Gate> gate)
      : body_(std::move(bytes)), gate_(std::move(gate)) {}
  Result<std::size_t> read(std::span<char> out) override {
    gate_->wait();
    return body_.read(out);
  }

 private:
  MemoryBody body_;
  std::shared_ptr<Gate> gate_;
};

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

// A short entry, longer ones whose decoding takes many steps, and one whose decoding waits for
// the test's gate.
class Assets final : public AssetProvider {
 public:
  Assets() {
    entries_.emplace("/clips/blip.bin", std::make_shared<const std::string>(pattern(48 << 10, 1)));
    entries_.emplace("/clips/gated.bin", std::make_shared<const std::string>(pattern(32 << 10, 9)));
    entries_.emplace("/clips/long.bin", std::make_shared<const std::string>(pattern(5 << 20, 2)));
    for (unsigned i = 0; i < 4; ++i) {
      entries_.emplace("/clips/take-" + std::to_string(i) + ".bin",
                       std::make_shared<const std::string>(pattern(2 << 20, 3 + i)));
    }
  }
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(std::string_view)>&) const override {}
  std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
  AssetStream open(std::string_view) const override { return {}; }
  std::optional<AssetStream> open_entry(std::string_view url_path) const override {
    auto it = entries_.find(url_path);
    if (it == entries_.end()) return std::nullopt;
    std::unique_ptr<AssetBody> body;
    if (it->first == "/clips/gated.bin") body = std::make_unique<GatedBody>(it->second, gate);
    else body = std::make_unique<MemoryBody>(it->second);
    return AssetStream{std::move(body), it->second->size(), "application/octet-stream", it->first};
  }
  const std::string& bytes(const std::string& key) const { return *entries_.at(key); }

  const std::shared_ptr<Gate> gate = std::make_shared<Gate>();

 private:
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> entries_;
};

// Ends our side of a socket and waits for the server to close its own: by then it has let go of
// whatever the socket held.
void close_and_wait(OwnedFd& fd) {
  ::shutdown(fd.get(), SHUT_WR);
  char byte;
  while (::recv(fd.get(), &byte, 1, 0) > 0) {
  }
  fd.reset();
}

// A web process's end of one channel.
class Client {
 public:
  explicit Client(const MediaServer& server) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    control_.reset(pair[1]);
    served_ = server.serve(pair[0]);
  }
  bool served() const { return served_; }
  int control() const { return control_.get(); }
  // The web process goes.
  void close() { close_and_wait(control_); }

  struct Opened {
    mc::OpenStatus status = mc::OpenStatus::not_found;
    OwnedFd stream;
    std::uint64_t size = 0;
  };
  Opened open(std::string_view path) const {
    std::string request(1, mc::kOpenRequest);
    request.append(path);
    Opened opened;
    if (::send(control_.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ADD_FAILURE() << "the control socket is gone";
      return opened;
    }
    mc::OpenAnswer answer;
    int fd = -1;
    if (!mc::recv_packet(control_.get(), &answer, sizeof answer, fd)) {
      ADD_FAILURE() << "no answer to an open";
      return opened;
    }
    opened.stream.reset(fd);
    opened.status = answer.status;
    opened.size = answer.size;
    EXPECT_EQ(answer.status == mc::OpenStatus::found, fd >= 0) << "a stream socket comes with a found entry alone";
    return opened;
  }

 private:
  OwnedFd control_;
  bool served_ = false;
};

// What a read of [offset, offset + length) answers: the bytes, or nullopt when the stream failed.
std::optional<std::string> read_range(int fd, std::uint64_t offset, std::uint32_t length) {
  const mc::ReadRequest request{.offset = offset, .length = length};
  mc::ReadAnswer answer;
  if (!mc::send_all(fd, &request, sizeof request) || !mc::recv_all(fd, &answer, sizeof answer)) return std::nullopt;
  if (answer.failed || answer.length > length) return std::nullopt;
  std::string bytes(answer.length, '\0');
  if (!mc::recv_all(fd, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

// One web process holds at most 64 streams. At the bound, an open closes the stream idle the
// longest (the extension opens it again when its element reads next): elements the page dropped
// but has not yet collected hold no places. Other web processes are not touched. (First in the
// file: it counts the process's descriptors, and no other test's server is still closing any.)
TEST(MediaServer, AtTheBoundTheStreamIdleTheLongestGoes) {
  auto assets = std::make_shared<const Assets>();
  const MediaServer server(assets);
  const std::string& blip = assets->bytes("/clips/blip.bin");
  const std::size_t descriptors_before = open_descriptors();
  {
    Client client(server);
    Client other(server);
    ASSERT_TRUE(client.served() && other.served());
    auto elsewhere = other.open("/clips/blip.bin");
    ASSERT_EQ(elsewhere.status, mc::OpenStatus::found);

    EXPECT_EQ(client.open("/clips/none.bin").status, mc::OpenStatus::not_found);
    std::vector<Client::Opened> held;
    for (int i = 0; i < 64; ++i) {
      held.push_back(client.open("/clips/blip.bin"));
      ASSERT_EQ(held.back().status, mc::OpenStatus::found) << i;
    }
    // The first is used again: the second is now the one idle the longest.
    EXPECT_EQ(read_range(held[0].stream.get(), 0, 100), blip.substr(0, 100));
    for (int round = 0; round < 3; ++round) {
      held.push_back(client.open("/clips/long.bin"));
      ASSERT_EQ(held.back().status, mc::OpenStatus::found);
      EXPECT_EQ(read_range(held[1 + round].stream.get(), 0, 100), std::nullopt) << "closed: " << 1 + round;
    }
    EXPECT_EQ(read_range(held[0].stream.get(), 100, 10), blip.substr(100, 10));
    EXPECT_EQ(read_range(held[4].stream.get(), 200, 10), blip.substr(200, 10));
    EXPECT_EQ(read_range(held.back().stream.get(), 1 << 20, 64), assets->bytes("/clips/long.bin").substr(1 << 20, 64));
    EXPECT_EQ(read_range(elsewhere.stream.get(), 0, 1 << 20), blip);

    for (auto& h : held) close_and_wait(h.stream);
    close_and_wait(elsewhere.stream);
    client.close();
    other.close();
  }
  // Each socket the server kept was closed with its stream or channel.
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

// Streams of one entry opened, read a little and closed, over and over, by two web processes at
// once, while the entry is still being decoded: the decoding thread's reference is then often the
// last one, and it goes at a moment of its own. A new open must never be handed the copy that is
// being let go (it crashed the UI process). Several entries are churned side by side.
TEST(MediaServer, ManyThreadsOpenReadAndCloseOneEntry) {
  auto assets = std::make_shared<const Assets>();
  const MediaServer server(assets);
  constexpr int kThreadsPerEntry = 2;
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kRounds = 800;  // the sanitizers widen the race: fewer rounds find it as surely
#else
  constexpr int kRounds = 2000;
#endif
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const std::string key : {"/clips/take-0.bin", "/clips/take-1.bin", "/clips/take-2.bin", "/clips/take-3.bin"}) {
    for (int t = 0; t < kThreadsPerEntry; ++t) {
      threads.emplace_back([&, key] {
        const Client client(server);
        if (!client.served()) {
          ++wrong;
          return;
        }
        const std::string& bytes = assets->bytes(key);
        for (int round = 0; round < kRounds; ++round) {
          auto opened = client.open(key);
          if (opened.status != mc::OpenStatus::found || opened.size != bytes.size()) {
            ++wrong;
            return;
          }
          const std::uint64_t offset = (round * 4096u) % (1u << 20);
          if (read_range(opened.stream.get(), offset, 4096) != bytes.substr(offset, 4096)) ++wrong;
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// When each of the 64 streams is in the middle of a read (or has one waiting), an open is
// answered "busy": an error for its media element, never "not found", never a wait. A stream that
// closes frees its place.
TEST(MediaServer, OpensPastStreamsAllReadingAreBusy) {
  auto assets = std::make_shared<const Assets>();
  const MediaServer server(assets);
  Client client(server);
  ASSERT_TRUE(client.served());
  std::vector<Client::Opened> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(client.open("/clips/gated.bin"));
    ASSERT_EQ(held.back().status, mc::OpenStatus::found) << i;
    const mc::ReadRequest request{.offset = 0, .length = 1024};
    ASSERT_TRUE(mc::send_all(held.back().stream.get(), &request, sizeof request));
  }
  for (const char* path : {"/clips/blip.bin", "/clips/gated.bin"}) {
    auto past = client.open(path);
    EXPECT_EQ(past.status, mc::OpenStatus::busy) << path;
    EXPECT_FALSE(past.stream);
  }
  EXPECT_EQ(client.open("/clips/none.bin").status, mc::OpenStatus::not_found);

  assets->gate->open();
  const std::string& gated = assets->bytes("/clips/gated.bin");
  for (auto& h : held) {
    mc::ReadAnswer answer;
    std::string bytes(1024, '\0');
    ASSERT_TRUE(mc::recv_all(h.stream.get(), &answer, sizeof answer));
    ASSERT_EQ(answer.length, 1024u);
    ASSERT_TRUE(mc::recv_all(h.stream.get(), bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, gated.substr(0, 1024));
  }
  close_and_wait(held.back().stream);
  auto freed = client.open("/clips/blip.bin");
  EXPECT_EQ(freed.status, mc::OpenStatus::found);
  EXPECT_EQ(read_range(freed.stream.get(), 0, 1 << 20), assets->bytes("/clips/blip.bin"));
}

// At most 32 web processes are served at once; one more gets no channel (its socket is closed at
// once) until a served one goes.
TEST(MediaServer, ChannelsPastTheBoundAreRefused) {
  const MediaServer server(std::make_shared<const Assets>());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<Client>(server));
    ASSERT_TRUE(clients.back()->served()) << i;
  }
  const Client refused(server);
  EXPECT_FALSE(refused.served());
  char byte;
  EXPECT_EQ(::recv(refused.control(), &byte, 1, 0), 0) << "the refused channel's socket is closed";

  // A served channel still opens entries; one that goes frees its place.
  EXPECT_EQ(clients.front()->open("/clips/blip.bin").status, mc::OpenStatus::found);
  clients.back()->close();
  clients.pop_back();
  const Client next(server);
  EXPECT_TRUE(next.served());
  EXPECT_EQ(next.open("/clips/blip.bin").status, mc::OpenStatus::found);
}

// Threads that cannot start (the system's limit reached): the channel is refused, an open is
// answered "busy", and a copy whose decoding never starts fails its reads instead of keeping them
// waiting; nothing of it is shared with later opens.
std::mutex g_plan_mutex;
std::deque<bool> g_plan;  // whether each next start succeeds; every start does once it is empty

void plan_starts(std::initializer_list<bool> starts) {
  std::lock_guard lock(g_plan_mutex);
  g_plan.assign(starts);
}

Result<void> start_as_planned(std::function<void()> body) {
  {
    std::lock_guard lock(g_plan_mutex);
    const bool starts = g_plan.empty() || g_plan.front();
    if (!g_plan.empty()) g_plan.pop_front();
    if (!starts) return fail("Resource temporarily unavailable");
  }
  return platform::start_detached_thread(std::move(body));
}

TEST(MediaServer, ThreadsThatCannotStart) {
  auto assets = std::make_shared<const Assets>();
  const MediaServer server(assets, {}, start_as_planned);

  plan_starts({false});
  const Client refused(server);
  EXPECT_FALSE(refused.served());
  char byte;
  EXPECT_EQ(::recv(refused.control(), &byte, 1, 0), 0) << "the refused channel's socket is closed";

  const Client client(server);
  ASSERT_TRUE(client.served());

  // The decoding thread starts, the stream's does not.
  plan_starts({true, false});
  auto no_stream = client.open("/clips/long.bin");
  EXPECT_EQ(no_stream.status, mc::OpenStatus::busy);
  EXPECT_FALSE(no_stream.stream);

  // The decoding thread does not start, the stream's does.
  plan_starts({false, true});
  auto undecoded = client.open("/clips/blip.bin");
  ASSERT_EQ(undecoded.status, mc::OpenStatus::found);
  EXPECT_EQ(read_range(undecoded.stream.get(), 0, 16), std::nullopt);

  auto later = client.open("/clips/blip.bin");
  ASSERT_EQ(later.status, mc::OpenStatus::found);
  EXPECT_EQ(read_range(later.stream.get(), 0, 1 << 20), assets->bytes("/clips/blip.bin"));
}

}  // namespace
}  // namespace vexa::fw::detail
