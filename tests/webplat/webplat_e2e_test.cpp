// The page's web platform in the real release shell under a virtual display: a test front end
// (tests/webplat/front) is built into the shell in place of the stand-in page, asks this test's
// server on port 5180 which probe to run, and posts what it found. Storage, codecs, capture
// devices behind the user's answer, downloads, and the page's last writes at exit.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "../shell/process.hpp"
#include "../support/step_server.hpp"
#include "../support/window_probe.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// The media clip, a download that breaks off, and a page of another origin that asks for the
// microphone.
StepServer::Routes probe_routes(std::string clip) {
  return [clip = std::move(clip)](httplib::Server& server) {
    server.Get("/clip.mp4", [clip](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(clip, "video/mp4");
    });
    // Promises more than it sends, then drops the connection.
    server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"broken.bin\"");
      res.set_content_provider(1 << 20, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        std::string part(64 * 1024, 'b');
        return sink.write(part.data(), part.size());
      });
    });
    server.Get("/remote-capture", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><script>
        navigator.mediaDevices.getUserMedia({audio: true})
          .then(() => ({ok: 'allowed'}), (e) => ({err: e.name}))
          .then((r) => fetch('/report/remote-capture', {method: 'POST', body: JSON.stringify(r)}));
      </script>)", "text/html");
    });
  };
}

// One second of H.264 (320x240, 30 frames) and AAC, made with the installed GStreamer.
std::string make_clip(const std::string& dir) {
  const std::string path = dir + "/clip.mp4";
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "openh264enc gop-size=10 ! h264parse ! mp4mux name=m ! filesink location=" + path +
      " audiotestsrc num-buffers=20 ! audioconvert ! avenc_aac ! aacparse ! m. >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return read_file(path);
}

struct Shell {
  std::string home = make_temp_dir();
  std::map<std::string, std::string> env = {{"HOME", home},
                                            {"XDG_DATA_HOME", home + "/data"},
                                            {"XDG_CACHE_HOME", home + "/cache"},
                                            {"XDG_CONFIG_HOME", home + "/config"},
                                            {"VEXA_ENGINE_DIR", home + "/no-engine-here"},
                                            {"VEXA_TEST_MOCK_CAPTURE", "1"},
                                            // The exit waits for WebKit's processes however slow
                                            // the machine: what the page wrote last must land by
                                            // the exit's own steps, not by how fast they ran.
                                            {"VEXA_TEST_EXIT_BOUND_MS", "60000"}};
  Spawned process;
  int runs = 0;

  StepServer* server = nullptr;

  void start(StepServer& probes) {
    server = &probes;
    server->next_run();
    process = spawn({VEXA_SHELL_WEBPLAT}, env, log_path(++runs));
  }
  std::string log_path(int run) const { return home + "/shell-" + std::to_string(run) + ".log"; }
  std::string log() const { return read_file(log_path(runs)); }
  // Exit status of the running shell, killing it if it does not end in time.
  std::optional<int> end_with(const std::string& how) {
    if (how == "window close") {
      // The display's window list can change under the walk (WebKit's own windows): try again.
      bool sent = false;
      for (int i = 0; i < 300 && !sent; ++i) {
        sent = std::system(VEXA_X_CLOSE " 'Vexa Studio' 2>/dev/null") == 0;
        if (!sent) std::this_thread::sleep_for(100ms);
      }
      if (!sent) {
        kill_and_reap(process);
        server->next_run();
        return std::nullopt;
      }
    } else {
      ::kill(process.pid, how == "SIGTERM" ? SIGTERM : SIGINT);
    }
    auto status = wait_for(process, 120s);
    if (!status) kill_and_reap(process);
    server->next_run();  // the ended page's last question for a step goes unanswered
    return status;
  }
};

class WebPlatform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clip_dir_ = make_temp_dir();
    clip_ = make_clip(clip_dir_);
  }
  static inline std::string clip_dir_;
  static inline std::string clip_;
  StepServer server_{5180, probe_routes(clip_)};
};

TEST_F(WebPlatform, StorageCodecsAndPlayback) {
  ASSERT_FALSE(clip_.empty()) << "gst-launch-1.0 could not make the test clip";
  Shell shell;
  server_.set_step("platform");
  shell.start(server_);
  auto r = server_.wait("platform", 120s);
  ASSERT_TRUE(r) << shell.log();
  const json& p = (*r)["ok"];
  ASSERT_TRUE(p.is_object()) << r->dump();

  EXPECT_EQ(p["storage"], "object");
  EXPECT_EQ(p["estimate"], json({{"ok", "number"}}));
  EXPECT_EQ(p["opfs"], json({{"ok", "abc"}}));
  // The workers' synchronous handles are there; WebKitGTK's storage process cannot yet hand
  // one out ("Backend does not support this operation"), which the page learns as an error.
  EXPECT_EQ(p["accessHandle"]["exposed"], "function") << p["accessHandle"].dump();
  for (const char* family : {"videoDecoders", "audioDecoders", "videoEncoders", "audioEncoders"}) {
    for (auto& [codec, supported] : p[family].items()) EXPECT_EQ(supported, true) << family << " " << codec;
  }
  EXPECT_EQ(p["canPlayMp4"], "probably");

  // The clip decodes into every frame at its size, and into audio data.
  const json& d = p["decode"]["ok"];
  ASSERT_TRUE(d.is_object()) << p["decode"].dump();
  EXPECT_EQ(d["videoSamples"], 30);
  EXPECT_EQ(d["frames"], 30);
  EXPECT_EQ(d["size"], json({320, 240}));
  EXPECT_EQ(d["audioCodec"], "mp4a.40.2");
  EXPECT_GT(d["audioData"].get<int>(), 0);
  EXPECT_GT(d["audioFrames"].get<int>(), 0);
  const json& e = p["encode"]["ok"];
  ASSERT_TRUE(e.is_object()) << p["encode"].dump();
  EXPECT_EQ(e["video"].size(), 10u) << e.dump();
  EXPECT_EQ(e["video"][0], "key");
  EXPECT_GT(e["audio"].get<int>(), 0);
  EXPECT_EQ(p["play"], json({{"ok", {{"width", 320}, {"height", 240}}}}));

  EXPECT_EQ(shell.end_with("window close"), 0);
}

TEST_F(WebPlatform, StorageIsKeptBetweenRuns) {
  Shell shell;
  server_.set_step("write");
  shell.start(server_);
  auto written = server_.wait("write", 120s);
  ASSERT_TRUE(written) << shell.log();
  ASSERT_EQ(*written, json({{"ok", "written"}}));
  ASSERT_EQ(shell.end_with("window close"), 0);

  server_.set_step("read");
  shell.start(server_);
  auto read = server_.wait("read", 120s);
  ASSERT_TRUE(read) << shell.log();
  const json& r = (*read)["ok"];
  EXPECT_EQ(r["local"], "kept");
  EXPECT_EQ(r["idb"], json({{"kept", true}}));
  EXPECT_EQ(r["opfs"], json({{"ok", "kept in the private file system"}}));
  EXPECT_EQ(shell.end_with("window close"), 0);
  // All of it under the identifier's data folder.
  EXPECT_TRUE(fs::is_directory(shell.home + "/data/app.vexastudio.desktop"));
}

// The page writes and at once tells the test, which ends the shell that instant; the page also
// writes in its pagehide handler. A second start reads all of it back.
TEST_F(WebPlatform, LastWritesSurviveTheExit) {
  for (const char* how : {"window close", "SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(how);
    Shell shell;
    server_.set_step("write-then-exit");
    shell.start(server_);
    auto written = server_.wait("write-then-exit", 120s);
    ASSERT_TRUE(written) << shell.log();
    EXPECT_EQ(shell.end_with(how), 0) << shell.log();
    const json token = (*written)["ok"];
    ASSERT_TRUE(token.is_string()) << written->dump();

    server_.set_step("read");
    shell.start(server_);
    auto read = server_.wait("read", 120s);
    ASSERT_TRUE(read) << shell.log();
    const json& r = (*read)["ok"];
    EXPECT_EQ(r["beforeClose"], token);
    EXPECT_EQ(r["beforeCloseIdb"], token);
    EXPECT_EQ(r["pagehide"], token);
    EXPECT_EQ(shell.end_with("window close"), 0);
  }
}

// Answers the next capture question with the button's mnemonic.
void answer_capture_dialog(const char* key) { ASSERT_TRUE(press_until_closed("Microphone and camera", key, Focus::take)); }

// The user's answer holds for the run: the second microphone request asks nothing.
TEST_F(WebPlatform, CaptureDevicesFollowTheUsersAnswer) {
  struct Case {
    const char* mic_key;
    const char* camera_key;
    json mic;
    json camera;
  };
  const std::vector<Case> cases = {
      {"alt+a", "alt+d", {{"ok", {"audio"}}}, {{"err", "NotAllowedError"}}},
      {"alt+d", "alt+a", {{"err", "NotAllowedError"}}, {{"ok", {"video"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mic_key);
    Shell shell;
    server_.set_step("capture");
    shell.start(server_);
    answer_capture_dialog(c.mic_key);
    answer_capture_dialog(c.camera_key);
    auto r = server_.wait("capture", 60s);
    ASSERT_TRUE(r) << shell.log();
    EXPECT_EQ((*r)["ok"]["mic"], c.mic);
    EXPECT_EQ((*r)["ok"]["again"], c.mic);
    EXPECT_EQ((*r)["ok"]["camera"], c.camera);
    EXPECT_EQ(shell.end_with("window close"), 0);
  }
}

// A page of another origin in the window is refused without a question to the user (a dialog
// would hold its request, and no report would come).
TEST_F(WebPlatform, CaptureIsRefusedToOtherOrigins) {
  Shell shell;
  shell.start(server_);
  server_.set_step("capture-remote");
  auto r = server_.wait("remote-capture", 60s);
  ASSERT_TRUE(r) << shell.log();
  EXPECT_EQ(*r, json({{"err", "NotAllowedError"}}));
  EXPECT_EQ(shell.end_with("window close"), 0);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(WebPlatform, DownloadsLandInTheUsersFolder) {
  Shell shell;
  // The Downloads folder as the user's XDG configuration names it, with a file already there.
  const fs::path folder = shell.home + "/Fetched";
  fs::create_directories(folder);
  write_file(shell.home + "/config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  write_file(folder / "probe report.txt", "old");

  shell.start(server_);
  struct Step {
    const char* step;
    std::set<std::string> names;  // the folder once it is done
  };
  const Step steps[] = {
      {"download-first", {"probe report.txt", "probe report (1).txt"}},
      {"download-second", {"probe report.txt", "probe report (1).txt", "probe report (2).txt"}},
      {"download-escape", {"probe report.txt", "probe report (1).txt", "probe report (2).txt", "escape.txt"}},
  };
  for (const auto& s : steps) {
    server_.set_step(s.step);
    auto r = server_.wait(s.step, 60s);
    ASSERT_TRUE(r) << s.step << "\n" << shell.log();
    std::set<std::string> names;
    for (int i = 0; i < 600 && names != s.names; ++i) {
      std::this_thread::sleep_for(50ms);
      names = names_in(folder);
    }
    EXPECT_EQ(names, s.names) << s.step << "\n" << shell.log();
  }
  // The broken one fails and leaves nothing behind, not even a partial file.
  server_.set_step("download-broken");
  bool failed = false;
  for (int i = 0; i < 1200 && !failed; ++i) {
    std::this_thread::sleep_for(50ms);
    failed = shell.log().find("download of broken.bin failed: ") != std::string::npos;
  }
  EXPECT_TRUE(failed) << shell.log();
  EXPECT_EQ(names_in(folder), steps[2].names);
  EXPECT_EQ(read_file(folder / "probe report.txt"), "old");
  EXPECT_EQ(read_file(folder / "probe report (1).txt"), "first");
  EXPECT_EQ(read_file(folder / "probe report (2).txt"), "second");
  EXPECT_EQ(read_file(folder / "escape.txt"), "plain");
  EXPECT_EQ(shell.end_with("window close"), 0);
}

}  // namespace
}  // namespace vexa::test
