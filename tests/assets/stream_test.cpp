// Entries decoded as they are read: the plain reader and the GInputStream the web view reads.
#include <brotli/encode.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/test_files.hpp"
#include "assetgen.hpp"
#include "framework/asset_stream.hpp"
#include "vexa_fixture_assets.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::assets::StreamReader;

// Reads a body to its end (or first error) in pieces of at most `piece` bytes. Every read either
// ends the body or gives at least one byte, so a body that runs past `limit` never ends: that
// fails the test instead of hanging it.
vexa::Result<std::string> read_all(vexa::fw::AssetBody& body, std::size_t piece, std::size_t limit) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    auto got = body.read(buf);
    if (!got) return vexa::fail(got.error());
    if (*got == 0) return out;
    if (*got > piece) return vexa::fail("read more than asked");
    out.append(buf.data(), *got);
    if (out.size() > limit) return vexa::fail("no end");
  }
}

// A table made for the test: an empty file, small ones, and bodies of many decoder windows,
// compressible and not.
struct BigTable {
  vexa::test::TempDir dir{"vexa-stream"};
  vexa::assetgen::Table table;
  std::vector<std::string_view> hashes;
  std::unique_ptr<vexa::assets::EmbeddedAssets> assets;
  std::map<std::string, std::string> files;

  BigTable() {
    std::mt19937_64 rng(11);
    std::string text, noise(3u << 20, '\0');
    while (text.size() < (12u << 20)) text += "export function f" + std::to_string(rng() % 5000) + "(a){return a+1;}\n";
    for (auto& c : noise) c = static_cast<char>(rng());
    files = {{"/index.html", "<!doctype html>"}, {"/empty.js", ""}, {"/one.txt", "x"},
             {"/text.js", text}, {"/noise.bin", noise}};
    for (const auto& [key, bytes] : files) vexa::test::write_file(dir / key.substr(1), bytes);
    table = vexa::assetgen::build_table(dir.path(), {}).value();
    assets = std::make_unique<vexa::assets::EmbeddedAssets>(vexa::assetgen::view(table, hashes));
  }
};

const BigTable& big() {
  static BigTable t;
  return t;
}

TEST(StreamedServing, EveryEntryOfTheFixtureTableIsByteIdentical) {
  const auto& table = vexa::generated::vexa_fixture_assets;
  std::size_t entries = 0;
  table.for_each([&](std::string_view key) {
    SCOPED_TRACE(key);
    ++entries;
    const std::string whole = table.get(key).value();
    for (std::size_t piece : {1u, 7u, 8192u, 1u << 20}) {
      SCOPED_TRACE(piece);
      auto stream = table.open(key);
      EXPECT_EQ(stream.size, whole.size());
      EXPECT_EQ(stream.mime, vexa::assets::content_type(key));
      EXPECT_EQ(read_all(*stream.body, piece, whole.size()), whole);
    }
  });
  EXPECT_GE(entries, 20u);
  // Fallbacks resolve as serve() does.
  for (const char* path : {"/", "/headless", "/docs/", "/editor/abc123"}) {
    SCOPED_TRACE(path);
    auto stream = table.open(path);
    auto whole = table.serve(path);
    EXPECT_EQ(stream.mime, whole.mime);
    EXPECT_EQ(read_all(*stream.body, 8192, whole.body.size()), whole.body);
  }
}

TEST(StreamedServing, LargeAndEmptyEntriesAreByteIdentical) {
  const auto& t = big();
  for (const auto& [key, bytes] : t.files) {
    SCOPED_TRACE(key);
    for (std::size_t piece : {8192u, 65536u, 5u << 20}) {
      SCOPED_TRACE(piece);
      auto stream = t.assets->open(key);
      EXPECT_EQ(stream.size, bytes.size());
      auto got = read_all(*stream.body, piece, bytes.size());
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(*got == bytes) << "got " << got->size() << " bytes of " << bytes.size();
    }
  }
}

// The compressed stream of `bytes`, as the generator writes it.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

TEST(StreamedServing, DamagedStreamsEndInAnErrorNotABody) {
  const std::string body = big().files.at("/text.js");
  const std::string good = compress(body);
  const std::string small = compress("hello");
  struct Case {
    const char* name;
    std::string compressed;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"cut in half", good.substr(0, good.size() / 2), body.size()},
      {"last byte missing", good.substr(0, good.size() - 1), body.size()},
      {"no bytes at all", "", body.size()},
      {"not a Brotli stream", std::string(256, '\xff'), body.size()},
      {"recorded size one short", good, body.size() - 1},
      {"recorded size one over", good, body.size() + 1},
      {"bytes after the end", good + "tail", body.size()},
      {"small entry recorded empty", small, 0},
      {"empty stream recorded as one byte", compress(""), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {8192u, 16u << 20}) {
      SCOPED_TRACE(piece);
      StreamReader reader({reinterpret_cast<const unsigned char*>(c.compressed.data()), c.compressed.size()}, c.size);
      auto got = read_all(reader, piece, body.size() + 16);
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error(), "no end");
    }
  }
}

// Reads the stream the way the web view does: 8 KiB asynchronous reads on a main loop.
struct AsyncRead {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GInputStream* stream;
  std::string out;
  char buf[8192];
  std::string error;
  int reads = 0;

  explicit AsyncRead(GInputStream* s) : stream(s) {}
  ~AsyncRead() { g_main_loop_unref(loop); }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<AsyncRead*>(data);
    GError* err = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &err);
    if (n < 0) {
      self->error = err->message;
      EXPECT_TRUE(g_error_matches(err, G_IO_ERROR, G_IO_ERROR_INVALID_DATA));
      g_error_free(err);
    } else if (n > 0 && ++self->reads < 100000) {
      self->out.append(self->buf, static_cast<std::size_t>(n));
      self->next();
      return;
    }
    g_main_loop_quit(self->loop);
  }
  void next() { g_input_stream_read_async(stream, buf, sizeof buf, G_PRIORITY_DEFAULT, nullptr, on_read, this); }
  void run() {
    next();
    g_main_loop_run(loop);
  }
};

// Blocking reads, as a caller off the main loop would make them.
struct SyncRead {
  std::string out, error;
  explicit SyncRead(GInputStream* stream) {
    std::vector<char> buf(100'000);
    for (;;) {
      GError* err = nullptr;
      gssize n = g_input_stream_read(stream, buf.data(), buf.size(), nullptr, &err);
      if (n < 0) {
        error = err->message;
        EXPECT_TRUE(g_error_matches(err, G_IO_ERROR, G_IO_ERROR_INVALID_DATA));
        g_error_free(err);
        return;
      }
      if (n == 0 || out.size() > (64u << 20)) return;
      out.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
};

// The whole body and the error text (empty when none), read the web view's way or blocking.
std::pair<std::string, std::string> read_all(GInputStream* stream, bool async) {
  if (async) {
    AsyncRead read(stream);
    read.run();
    return {read.out, read.error};
  }
  SyncRead read(stream);
  return {read.out, read.error};
}

// The same bytes and the same errors, to asynchronous readers (the web view's way) and to
// blocking ones.
TEST(StreamedServing, TheWebViewsStreamCarriesTheBodyAndItsErrors) {
  const auto& t = big();
  for (const auto& [key, bytes] : t.files) {
    SCOPED_TRACE(key);
    for (bool async : {true, false}) {
      SCOPED_TRACE(async ? "async" : "blocking");
      auto opened = t.assets->open(key);
      GInputStream* stream = vexa::fw::detail::asset_stream_new(std::move(opened.body));
      ASSERT_TRUE(G_IS_POLLABLE_INPUT_STREAM(stream));
      EXPECT_TRUE(g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)));
      auto [out, error] = read_all(stream, async);
      EXPECT_EQ(error, "");
      EXPECT_TRUE(out == bytes) << "got " << out.size() << " bytes of " << bytes.size();
      EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
      char c;
      GError* err = nullptr;
      EXPECT_EQ(g_input_stream_read(stream, &c, 1, nullptr, &err), -1);
      EXPECT_TRUE(g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CLOSED));
      g_clear_error(&err);
      g_object_unref(stream);
    }
  }

  // Cut short: a body of many decoder windows and a small one.
  for (const char* key : {"/text.js", "/index.html"}) {
    SCOPED_TRACE(key);
    const std::string& body = t.files.at(key);
    const std::string good = compress(body);
    const std::string cut = good.substr(0, good.size() / 3);
    for (bool async : {true, false}) {
      SCOPED_TRACE(async ? "async" : "blocking");
      GInputStream* stream = vexa::fw::detail::asset_stream_new(std::make_unique<StreamReader>(
          std::span(reinterpret_cast<const unsigned char*>(cut.data()), cut.size()), body.size()));
      auto [out, error] = read_all(stream, async);
      EXPECT_EQ(error, "embedded asset is cut short");
      EXPECT_LT(out.size(), body.size());
      g_object_unref(stream);
    }
  }
}

// A page that goes away mid-body drops the stream unread: the decoder and all it held go back
// (the sanitizer build checks that).
TEST(StreamedServing, AStreamDroppedMidBodyGivesBackItsDecoder) {
  const auto& t = big();
  for (std::size_t taken : {0u, 1u, 8192u, 300'000u}) {
    SCOPED_TRACE(taken);
    auto opened = t.assets->open("/text.js");
    GInputStream* stream = vexa::fw::detail::asset_stream_new(std::move(opened.body));
    std::string buf(taken, '\0');
    gsize got = 0;
    EXPECT_TRUE(g_input_stream_read_all(stream, buf.data(), buf.size(), &got, nullptr, nullptr));
    EXPECT_EQ(got, taken);
    EXPECT_TRUE(buf == t.files.at("/text.js").substr(0, taken));
    g_object_unref(stream);
  }
}

}  // namespace
