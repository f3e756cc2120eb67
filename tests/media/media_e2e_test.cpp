// Media with sound in the real release shell under a virtual display: a test front end
// (tests/media/front, with the mediabunny toolkit) is built into the shell in place of the
// stand-in page, asks this test's server on port 5181 which step to run, and posts what it
// found. Each case starts a fresh shell, so its step is the web process's first media use; a
// step that ends the web process never reports.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "../shell/process.hpp"
#include "../support/step_server.hpp"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kClipFrames = 60;          // 2 s at 30 frames per second, 320x240
constexpr int kClipAudioSamples = 96256;  // 94 buffers of 1024 samples at 48 kHz, stereo
constexpr int kWrittenFrames = 60;
constexpr int kWrittenSamples = 96000;

// The clips the toolkit reads, from another origin and in ranges: a preflight first, and it
// needs to see the range the answer holds.
StepServer::Routes clip_routes(std::string mp4, std::string webm) {
  return [mp4 = std::move(mp4), webm = std::move(webm)](httplib::Server& server) {
    // A document of another origin: its first media use is a converting copy from a frame offset.
    server.Get("/remote-copy.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><script>
const data = new Float32Array(12);
for (let i = 0; i < data.length; i++) data[i] = i / 16;
function copy(scope) {
  const audio = new scope.AudioData({format: 'f32', sampleRate: 48000, numberOfFrames: 6, numberOfChannels: 2, timestamp: 0, data});
  const out = new Float32Array(3);
  audio.copyTo(out, {planeIndex: 1, format: 'f32-planar', frameOffset: 2, frameCount: 3});
  return Array.from(out);
}
// Its own, and through an empty child frame of its own (which shares its origin).
const child = document.createElement('iframe');
document.documentElement.appendChild(child);
parent.postMessage([copy(self), copy(child.contentWindow)], '*');
</script>)", "text/html");
    });
    // A document of another origin, in a frame of the app's page or as the top page, tries the
    // app's entries every way it has and reports under the name it is given.
    server.Get("/remote-play.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><body><script>
const once = (target, name) => new Promise((resolve) => target.addEventListener(name, resolve, {once: true}));
async function play(address, video, doc = document) {
  const element = doc.createElement(video ? 'video' : 'audio');
  element.muted = true;
  element.src = address;
  doc.body.appendChild(element);
  const outcome = await Promise.race([once(element, 'canplay').then(() => 'canplay'),
                                      once(element, 'error').then(() => 'error')]);
  if (outcome === 'error') return {error: element.error.code};
  if (!video) return {canplay: true};
  await element.play();
  while (element.currentTime < 0.2 && !element.error) await once(element, 'timeupdate');
  element.pause();
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 240;
  const g = canvas.getContext('2d');
  g.drawImage(element, 0, 0);
  try {
    const pixel = g.getImageData(10, 10, 1, 1).data;
    return {canplay: true, pixels: pixel[0] + pixel[1] + pixel[2] > 100 ? 'read' : 'dark'};
  } catch (e) {
    return {canplay: true, pixels: e.name};
  }
}
function load(tag, address) {
  return new Promise((resolve) => {
    const element = document.createElement(tag);
    element.onload = () => resolve('loaded');
    element.onerror = () => resolve('error');
    element.src = address;
    document.body.appendChild(element);
  });
}
(async () => {
  const result = {
    origin: location.origin,
    top: self === top,
    clip: await play('vexa://localhost/clips/clip.mp4', true),
    tone: await play('vexa://localhost/clips/tone.mp3', false),
    missing: await play('vexa://localhost/clips/missing.mp3', false),
    blankFrame: await (async () => {
      const child = document.createElement('iframe');
      document.body.appendChild(child);
      return play('vexa://localhost/clips/tone.mp3', false, child.contentDocument);
    })(),
    script: await load('script', 'vexa://localhost/media.js'),
    missingScript: await load('script', 'vexa://localhost/missing.js'),
  };
  const name = new URLSearchParams(location.search).get('report');
  await fetch('/report/' + name, {method: 'POST', body: JSON.stringify(result)});
})();
</script></body>)", "text/html");
    });
    server.Options(R"(/clip\.(mp4|webm))", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Headers", "Range");
      res.set_header("Access-Control-Allow-Methods", "GET, HEAD");
    });
    server.Get(R"(/clip\.(mp4|webm))", [mp4, webm](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
      if (req.matches[1] == "mp4") res.set_content(mp4, "video/mp4");
      else res.set_content(webm, "video/webm");
    });
  };
}

// The clips, made with the installed GStreamer: H.264 + AAC in MP4, VP8 + Opus in WebM.
std::string make_clip(const std::string& dir, const std::string& name, const std::string& video_enc,
                      const std::string& mux, const std::string& audio_enc) {
  const std::string path = dir + "/" + name;
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kClipFrames) +
      " ! video/x-raw,width=320,height=240,framerate=30/1 ! " + video_enc + " ! " + mux +
      " name=m ! filesink location=" + path +
      " audiotestsrc num-buffers=94 samplesperbuffer=1024 freq=440 volume=0.5 ! audio/x-raw,rate=48000,channels=2 ! "
      "audioconvert ! " + audio_enc + " ! m. >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return read_file(path);
}

class Media : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = make_temp_dir();
    mp4_ = make_clip(dir, "clip.mp4", "openh264enc gop-size=30 ! h264parse", "mp4mux", "avenc_aac ! aacparse");
    webm_ = make_clip(dir, "clip.webm", "vp8enc deadline=1", "webmmux", "opusenc");
  }
  void SetUp() override {
    ASSERT_FALSE(mp4_.empty()) << "gst-launch-1.0 could not make the MP4 clip";
    ASSERT_FALSE(webm_.empty()) << "gst-launch-1.0 could not make the WebM clip";
  }

  // Runs one step in a shell of its own and returns what the page reported under "ok".
  // `alive`: whether the shell was still running once the page had reported.
  json run_step(const std::string& step, const std::string& shell_path = VEXA_SHELL_MEDIA,
                std::string* shell_log = nullptr, bool* alive = nullptr) {
    return run_step_in(make_temp_dir(), step, {}, shell_path, shell_log, alive);
  }

  // The same in a given home (its cache holds GStreamer's registry), with variables of its own.
  json run_step_in(const std::string& home, const std::string& step, const std::map<std::string, std::string>& vars,
                   const std::string& shell_path = VEXA_SHELL_MEDIA, std::string* shell_log = nullptr,
                   bool* alive = nullptr) {
    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"XDG_DATA_HOME", home + "/data"},
                                              {"XDG_CACHE_HOME", home + "/cache"},
                                              {"XDG_CONFIG_HOME", home + "/config"},
                                              {"VEXA_ENGINE_DIR", home + "/no-engine-here"}};
    env.insert(vars.begin(), vars.end());
    server_.set_step(step);
    Spawned shell = spawn({shell_path}, env, home + "/shell.log");
    // Only turns a page that never reports into a failure: the churn of hundreds of elements
    // takes minutes on a busy machine.
    auto r = server_.wait(step, 600s);
    if (alive) *alive = !wait_for(shell, 0ms).has_value();
    kill_and_reap(shell);
    server_.next_run();
    const std::string log = read_file(home + "/shell.log");
    if (shell_log) *shell_log = log;
    if (!r) {
      ADD_FAILURE() << step << ": no report (the web process ended?)\n" << log;
      return {};
    }
    // A document of another origin reports what it found as it is.
    if (step.starts_with("remote-") && step.ends_with("-play")) return *r;
    if (!r->contains("ok")) ADD_FAILURE() << step << ": " << r->dump() << "\n" << log;
    return (*r)["ok"];
  }

  static inline std::string mp4_;
  static inline std::string webm_;
  StepServer server_{5181, clip_routes(mp4_, webm_)};
};

// A worker encodes canvas frames and decodes them, and decodes the clip, before the page has used
// any media itself.
TEST_F(Media, WorkerCodecsAsTheFirstMediaUse) {
  json r = run_step("worker-first");
  ASSERT_TRUE(r.is_object());
  ASSERT_TRUE(r["ok"].is_object()) << r.dump();
  EXPECT_EQ(r["ok"]["roundTrip"], json({{"encoded", 10}, {"decoded", 10}, {"errors", json::array()}}));
  EXPECT_EQ(r["ok"]["clip"]["frames"], kClipFrames) << r.dump();
  EXPECT_EQ(r["ok"]["clip"]["errors"], json::array());
}

// The page runs while GStreamer is still starting, and a first media use made meanwhile waits for
// that start instead of ending the web process. The start is held by a plugin that a fresh
// registry's scan loads (tests/media/gstreamer_gate.cpp) until the page has said that its use is
// under way; a page whose thread waited for GStreamer's start before that would never say so.
TEST_F(Media, FirstMediaUseWhileGStreamerStarts) {
  struct Case {
    std::string step;
    std::function<void(const json&)> check;
  };
  const std::vector<Case> cases = {
      {"early-audio", [](const json& r) { EXPECT_EQ(r, json({0.25, 0.5})); }},
      {"early-worker",
       [](const json& r) {
         ASSERT_TRUE(r.is_object() && r["ok"].is_object()) << r.dump();
         EXPECT_EQ(r["ok"]["roundTrip"], json({{"encoded", 10}, {"decoded", 10}, {"errors", json::array()}}));
         EXPECT_EQ(r["ok"]["clip"]["frames"], kClipFrames) << r.dump();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string home = make_temp_dir();
    const std::string gate = home + "/gate";
    std::filesystem::create_directories(gate);
    server_.forget(c.step + "-started");
    bool said = false;
    // Opened when the page has said so, or when it could not: the held scanner never outlives
    // the case.
    std::thread opener([&] {
      said = server_.wait(c.step + "-started", 180s).has_value();
      write_file(gate + "/open", "");
    });
    const json r = run_step_in(home, c.step, {{"GST_PLUGIN_PATH", VEXA_GSTREAMER_GATE_DIR},
                                              {"VEXA_TEST_GSTREAMER_GATE", gate}});
    opener.join();
    EXPECT_TRUE(said) << "the page did not run while GStreamer was starting";
    c.check(r);
  }
}

// Every layout pair of AudioData.copyTo (f32, f32-planar, s16, s16-planar; no format given, or
// each of them), every plane, whole and from a frame offset, on the page and in a worker. In a
// worker, converting copies from an offset of an interleaved source are left out: the shell's
// fix for them reaches the page only.
TEST_F(Media, AudioDataCopiesInEveryLayout) {
  json r = run_step("copy-table");
  ASSERT_TRUE(r.is_object());
  const std::vector<std::string> formats = {"f32", "f32-planar", "s16", "s16-planar"};
  for (const char* where : {"page", "worker"}) {
    SCOPED_TRACE(where);
    const json& rows = r[where];
    ASSERT_TRUE(rows.is_array()) << r.dump();
    std::set<std::pair<std::string, std::string>> pairs;
    std::size_t expected_rows = 0;
    for (const auto& src : formats) {
      for (const auto& dst : {std::string("same"), formats[0], formats[1], formats[2], formats[3]}) {
        pairs.insert({src, dst});
        const std::string& out = dst == "same" ? src : dst;
        const bool offset_left_out = std::string_view(where) == "worker" && dst != "same" && dst != src &&
                                     !src.ends_with("-planar");
        expected_rows += (offset_left_out ? 1 : 2) * (out.ends_with("-planar") ? 2 : 1);
      }
    }
    EXPECT_EQ(rows.size(), expected_rows);
    std::set<std::pair<std::string, std::string>> seen;
    for (const json& row : rows) {
      seen.insert({row["src"].get<std::string>(), row["dst"].get<std::string>()});
      EXPECT_EQ(row["ok"], true) << row.dump();
    }
    EXPECT_EQ(seen, pairs);
  }
}

// A frame of another origin in the page copies audio in a way that ends this WebKit's web
// process without the shell's fix: the fix reaches every frame.
TEST_F(Media, RemoteFrameCopiesFromAnOffset) {
  json r = run_step("remote-frame-copy");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["origin"], "http://127.0.0.1:5181");
  const json copied = json::array({5.0 / 16, 7.0 / 16, 9.0 / 16});
  EXPECT_EQ(r["frame"], json::array({copied, copied})) << r.dump();
}

// GStreamer is made ready when the page first constructs what needs it, not at the page's
// start: the wrapped constructors look and behave as the engine's, static methods included, and
// a static method can be the first media use.
TEST_F(Media, WrappedConstructorsKeepTheirShape) {
  json r = run_step("constructors");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r, json({{"supported", true},
                     {"instance", true},
                     {"constructor", true},
                     {"prototype", true},
                     {"name", "AudioData"},
                     {"subclass", true},
                     {"copied", {0.25, 0.5}},
                     {"notCallable", true}}));
}

// Media elements play the table's own files however the page gives them their address, several
// at once.
TEST_F(Media, ElementsPlayTheTablesFiles) {
  json r = run_step("element-ways");
  ASSERT_TRUE(r.is_object());
  const json tone = {{"canplay", true}, {"advanced", true}, {"duration", 2.6}};
  const json clip = {{"canplay", true}, {"advanced", true}, {"duration", 4.0}};
  EXPECT_EQ(r, json({{"src", tone},
                     {"setAttribute", tone},
                     {"source", tone},
                     {"innerHTML", clip},
                     {"newAudio", tone},
                     {"parsed", tone},
                     {"together", true}}));
}

TEST_F(Media, ElementSeeksWithinAnEntry) {
  json r = run_step("element-seek");
  ASSERT_TRUE(r.is_object());
  EXPECT_NEAR(r["landed"].get<double>(), 2.5, 0.05) << r.dump();
  EXPECT_EQ(r["playedOn"], true);
  EXPECT_EQ(r["duration"], 4.0);
}

// A missing entry, escapes out of the table, the page's own address and another host: each is
// MEDIA_ERR_SRC_NOT_SUPPORTED, and nothing but the table is ever read.
TEST_F(Media, ElementsGetNothingButEntries) {
  json r = run_step("element-refusals");
  ASSERT_TRUE(r.is_object());
  ASSERT_EQ(r.size(), 5u) << r.dump();
  for (const auto& [address, code] : r.items()) EXPECT_EQ(code, 4) << address;
}

// A frame of the clip drawn to a canvas reads back: the element's bytes count as the page's own.
TEST_F(Media, VideoFramesReadBackFromACanvas) {
  json r = run_step("element-canvas");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r, json({{"size", {320, 240}}, {"lit", true}}));
}

// Elements of one entry made and dropped, 12 rounds of 10, as the editor's interface sounds and
// previews do (more than the streams one web process is served: the ones not yet collected give
// theirs back): every one gets ready, and the shell is still there to play the next.
TEST_F(Media, ElementsOfOneEntryComeAndGo) {
  bool alive = false;
  json r = run_step("element-churn", VEXA_SHELL_MEDIA, nullptr, &alive);
  EXPECT_TRUE(alive);
  EXPECT_EQ(r, json({{"ready", 120},
                     {"seeked", 12},
                     {"errors", json::array()},
                     {"last", {{"canplay", true}, {"advanced", true}, {"duration", 2.6}}}}));
}

// More elements at once than the UI process serves streams to one web process: the ones idle
// the longest give their streams back and open them again when they read, so all get ready, seek
// and play.
TEST_F(Media, MoreElementsThanStreams) {
  json r = run_step("element-bound");
  EXPECT_EQ(r, json({{"ready", 72},
                     {"seeked", 72},
                     {"errors", json::array()},
                     {"last", {{"canplay", true}, {"advanced", true}, {"duration", 2.6}}}}));
}

// What tells a rewritten file from the one that was there: its bytes, its inode (GStreamer writes
// a new file and renames it into place) and its modification time.
struct FileStamp {
  std::string bytes;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {read_file(path), st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The shell shares the user's GStreamer registry with their other GStreamer programs and neither
// rewrites it for the other: after another program has brought it up to date, playing the
// table's media leaves it as it was, and the other program's next start finds it current too.
TEST_F(Media, PlayingLeavesTheUsersRegistryAsItWas) {
  // The test environment points every program at one registry of the build's; this test is about
  // the user's own, where GStreamer keeps it by default.
  struct DefaultRegistry {
    const char* shared = std::getenv("GST_REGISTRY");
    std::string saved = shared ? shared : "";
    DefaultRegistry() { ::unsetenv("GST_REGISTRY"); }
    ~DefaultRegistry() {
      if (shared) ::setenv("GST_REGISTRY", saved.c_str(), 1);
    }
  } default_registry;
  const std::string home = make_temp_dir();
  const std::string other_program =
      "HOME='" + home + "' XDG_CACHE_HOME='" + home + "/cache' gst-inspect-1.0 coreelements >/dev/null 2>&1";
  ASSERT_EQ(std::system(other_program.c_str()), 0);
  std::string registry;
  for (const auto& e : std::filesystem::directory_iterator(home + "/cache/gstreamer-1.0")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("registry.") && name.ends_with(".bin")) registry = e.path().string();
  }
  ASSERT_FALSE(registry.empty()) << "gst-inspect-1.0 wrote no registry";
  const FileStamp before = stamp(registry);
  ASSERT_FALSE(before.bytes.empty());

  const json r = run_step_in(home, "element-seek", {});
  EXPECT_EQ(r["playedOn"], true) << r.dump();
  EXPECT_TRUE(stamp(registry) == before) << "the shell rewrote the registry";
  ASSERT_EQ(std::system(other_program.c_str()), 0);
  EXPECT_TRUE(stamp(registry) == before) << "the other program rewrote the registry after the shell";
}

// A document of another origin, in a frame of the app's page or as the top page, and an empty
// frame of its own, plays none of the app's entries, draws none of their pixels and cannot tell
// which exist: every address fails alike. Frames that take the app page's origin without one of
// its addresses (about:blank, srcdoc, blob:) still play them.
TEST_F(Media, OtherOriginsGetNoEntries) {
  const json plays = {{"canplay", true}, {"advanced", true}, {"duration", 2.6}};
  EXPECT_EQ(run_step("own-origin-frames"), json({{"blank", plays}, {"srcdoc", plays}, {"blob", plays}}));
  const json refused = {{"error", 4}};
  for (const auto& [step, top] : {std::pair{"remote-frame-play", false}, std::pair{"remote-top-play", true}}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(run_step(step), json({{"origin", "http://127.0.0.1:5181"},
                                    {"top", top},
                                    {"clip", refused},
                                    {"tone", refused},
                                    {"missing", refused},
                                    {"blankFrame", refused},
                                    {"script", "error"},
                                    {"missingScript", "error"}}));
  }
}

// Without its extension the shell says so once and media elements behave as WebKit has them.
TEST_F(Media, WithoutTheExtensionElementsFailAsBefore) {
  const std::string dir = make_temp_dir();
  const std::string lone = dir + "/vexa-studio-media";
  ASSERT_EQ(std::system(("cp " + std::string(VEXA_SHELL_MEDIA) + " " + lone).c_str()), 0);
  std::string log;
  json r = run_step("element-missing", lone, &log);
  EXPECT_EQ(r, 4);
  const std::string line = "media elements cannot play vexa:// addresses";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// The toolkit opens the clips: duration, tracks, every frame, every audio sample.
TEST_F(Media, ToolkitReadsClipsWithSound) {
  struct Case {
    const char* step;
    json tracks;
  };
  const std::vector<Case> cases = {
      {"read-mp4", json::array({{{"type", "video"}, {"codec", "avc"}}, {{"type", "audio"}, {"codec", "aac"}}})},
      {"read-webm", json::array({{{"type", "video"}, {"codec", "vp8"}}, {{"type", "audio"}, {"codec", "opus"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    json r = run_step(c.step);
    if (!r.is_object()) continue;
    EXPECT_EQ(r["tracks"], c.tracks);
    EXPECT_NEAR(r["duration"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(r["frames"], kClipFrames);
    EXPECT_EQ(r["size"], json({320, 240}));
    EXPECT_EQ(r["sampleRate"], 48000);
    EXPECT_EQ(r["channels"], 2);
    // Every encoded sample comes back; the codecs add at most their priming and padding.
    EXPECT_GE(r["samples"].get<int>(), kClipAudioSamples) << r.dump();
    EXPECT_LE(r["samples"].get<int>(), kClipAudioSamples + 2048) << r.dump();
    EXPECT_NEAR(r["peak"].get<double>(), 0.5, 0.1);
  }
}

// A canvas and a generated tone written as MP4 (H.264 + AAC) and WebM (VP9 + Opus), then read back.
TEST_F(Media, ToolkitWritesFilesWithSound) {
  struct Case {
    const char* step;
    const char* format;
    json tracks;
  };
  const std::vector<Case> cases = {
      {"write-mp4", "MP4", json::array({{{"type", "video"}, {"codec", "avc"}}, {{"type", "audio"}, {"codec", "aac"}}})},
      {"write-webm", "WebM", json::array({{{"type", "video"}, {"codec", "vp9"}}, {{"type", "audio"}, {"codec", "opus"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    json r = run_step(c.step);
    if (!r.is_object()) continue;
    EXPECT_EQ(r["format"], c.format);
    EXPECT_EQ(r["tracks"], c.tracks);
    EXPECT_NEAR(r["duration"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(r["frames"], kWrittenFrames);
    EXPECT_EQ(r["size"], json({320, 240}));
    EXPECT_EQ(r["sampleRate"], 48000);
    EXPECT_EQ(r["channels"], 2);
    EXPECT_GE(r["samples"].get<int>(), kWrittenSamples) << r.dump();
    EXPECT_LE(r["samples"].get<int>(), kWrittenSamples + 2048) << r.dump();
    EXPECT_NEAR(r["peak"].get<double>(), 0.5, 0.1);
  }
}

}  // namespace
}  // namespace vexa::test
