// Mouth-cue runs against a rhubarb stand-in: a shell script that records its arguments and
// then writes a cue file, fails, sleeps past the deadline or floods its output.
#include <nlohmann/json.hpp>

#include "../support/peak_memory.hpp"
#include "repo_tools/sample_wave.hpp"
#include "repo_tools/visemes.hpp"
#include "tools_fixture.hpp"

namespace vexa::repo_tools {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// $1..$6 are the options, $7 the cue file, $8 the sound. "behave" holds the script's tail.
constexpr char kStandIn[] = R"src(#!/bin/sh
here="$(dirname "$0")"
printf '%s\n' "$@" > "$here/record-args"
cue="$7"
sound="$8"
. "$here/behave"
)src";

constexpr char kCues[] =
    R"({"metadata": {"soundFile": "x.wav", "duration": 0.40}, "mouthCues": [)"
    R"({"start": 0.00, "end": 0.25, "value": "X"}, {"start": 0.25, "end": 0.40, "value": "B"}]})";

class Visemes : public test::ToolsTest {
 protected:
  void SetUp() override {
    test::ToolsTest::SetUp();
    write_file(exe(), kStandIn, true);
    behave("exit 0");
  }
  fs::path exe() const { return test::detect_path("rhubarb-lip-sync", 1) / "bin" / "rhubarb"; }
  void behave(std::string_view tail) { write_file(exe().parent_path() / "behave", tail); }
  void writes(std::string_view cue_json, int exit_code = 0) {
    write_file(home_ / "cue-content", cue_json);
    behave("cp \"" + (home_ / "cue-content").string() + "\" \"$cue\"\nexit " + std::to_string(exit_code) + "\n");
  }
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(exe().parent_path() / "record-args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path sound(std::string_view name = "voice.wav") {
    fs::path p = home_ / "audio" / name;
    write_file(p, sample_wave_bytes());
    return p;
  }
};

TEST_F(Visemes, RhubarbResultsTable) {
  struct Case {
    const char* name;
    std::string cue;  // empty: no cue file written
    int exit_code;
    Reply expected;
  };
  const Case cases[] = {
      {"cues and duration", kCues, 0,
       R"({"ok":true,"code":"ok","cues":[{"start":0.0,"end":0.25,"value":"X"},{"start":0.25,"end":0.4,"value":"B"}],"duration":0.4})"},
      {"no metadata: no duration key", R"({"mouthCues": [{"start": 0, "end": 1, "value": "A"}]})", 0,
       R"({"ok":true,"code":"ok","cues":[{"start":0.0,"end":1.0,"value":"A"}]})"},
      {"integer duration", R"({"metadata": {"duration": 2}, "mouthCues": [{"start": 0, "end": 2, "value": "A"}]})", 0,
       R"({"ok":true,"code":"ok","cues":[{"start":0.0,"end":2.0,"value":"A"}],"duration":2.0})"},
      {"duration not a number", R"({"metadata": {"duration": "2"}, "mouthCues": [{"start": 0, "end": 2, "value": "A"}]})", 0,
       R"({"ok":true,"code":"ok","cues":[{"start":0.0,"end":2.0,"value":"A"}]})"},
      {"unusable cues dropped, order kept",
       R"({"mouthCues": [{"start": "0", "end": 1, "value": "A"}, {"start": 1, "end": 2, "value": "C"}, 7,)"
       R"( {"start": 2, "end": 3}, {"start": 2, "end": 3, "value": 4}, {"start": 3, "end": 4.5, "value": "D", "x": 1}]})",
       0, R"({"ok":true,"code":"ok","cues":[{"start":1.0,"end":2.0,"value":"C"},{"start":3.0,"end":4.5,"value":"D"}]})"},
      {"empty cue list", R"({"metadata": {"duration": 1}, "mouthCues": []})", 0, R"({"ok":false,"code":"failed"})"},
      {"no usable cue", R"({"mouthCues": [{"start": "0", "end": 1, "value": "A"}]})", 0, R"({"ok":false,"code":"failed"})"},
      {"cues not an array", R"({"mouthCues": {"start": 0}})", 0, R"({"ok":false,"code":"failed"})"},
      {"not JSON", "{\"mouthCues\": [", 0, R"({"ok":false,"code":"failed"})"},
      {"two values", "{} {}", 0, R"({"ok":false,"code":"failed"})"},
      {"non-zero exit despite cues", kCues, 1, R"({"ok":false,"code":"failed"})"},
      {"no cue file", "", 0, R"({"ok":false,"code":"failed"})"},
  };
  for (const auto& c : cases) {
    if (c.cue.empty()) {
      behave("exit " + std::to_string(c.exit_code));
    } else {
      writes(c.cue, c.exit_code);
    }
    fs::path s = sound();
    EXPECT_EQ(repo_tools_visemes(s.string()), c.expected) << c.name;
    // The cue file goes once read; it stays only after a failing exit.
    EXPECT_EQ(fs::exists(s.parent_path() / "voice.json"), c.exit_code != 0 && !c.cue.empty()) << c.name;
    fs::remove_all(s.parent_path());
  }
}

TEST_F(Visemes, ArgumentsAndCueFileBesideTheSound) {
  writes(kCues);
  fs::path s = sound();
  ASSERT_TRUE(repo_tools_visemes(s.string()));
  std::vector<std::string> expected = {"-f", "json", "-r", "phonetic", "-q", "-o",
                                       (s.parent_path() / "voice.json").string(), s.string()};
  EXPECT_EQ(recorded_args(), expected);
}

TEST_F(Visemes, RelativeNameStartingWithADashIsNeverReadAsAnOption) {
  writes(kCues);
  fs::path s = sound("-q.wav");
  fs::path before = fs::current_path();
  fs::current_path(s.parent_path());
  auto reply = repo_tools_visemes("-q.wav");
  fs::current_path(before);
  ASSERT_TRUE(reply);
  std::vector<std::string> expected = {"-f", "json", "-r", "phonetic", "-q", "-o", "./-q.json", "./-q.wav"};
  EXPECT_EQ(recorded_args(), expected);
}

TEST_F(Visemes, ExistingFileOfTheCueNameIsNeverReplaced) {
  writes(kCues);
  fs::path s = sound();
  write_file(s.parent_path() / "voice.json", "the user's own file");
  write_file(s.parent_path() / "voice-1.json", "another");
  ASSERT_TRUE(repo_tools_visemes(s.string()));
  EXPECT_EQ(recorded_args()[6], (s.parent_path() / "voice-2.json").string());
  EXPECT_EQ(read_file(s.parent_path() / "voice.json"), "the user's own file");
  EXPECT_EQ(read_file(s.parent_path() / "voice-1.json"), "another");
  EXPECT_FALSE(fs::exists(s.parent_path() / "voice-2.json"));
  // A dangling link holds the name too: rhubarb would write through it.
  fs::create_symlink(home_ / "nowhere", s.parent_path() / "voice-2.json");
  ASSERT_TRUE(repo_tools_visemes(s.string()));
  EXPECT_EQ(recorded_args()[6], (s.parent_path() / "voice-3.json").string());
  EXPECT_FALSE(fs::exists(home_ / "nowhere"));
}

TEST_F(Visemes, PathRulesTable) {
  writes(kCues);
  fs::create_directories(home_ / "audio/folder.wav");
  for (auto name : {"voice.mp3", "voice", ".wav", "voice.", "voice.wav.txt", "VOICE.WAV", "a.b.Wav", "..wav"}) {
    write_file(home_ / "audio" / name, "x");
  }
  struct Case {
    std::string path;
    std::string code;
  };
  const Case cases[] = {
      {(home_ / "audio/VOICE.WAV").string(), "ok"},
      {"  \n" + (home_ / "audio/a.b.Wav").string() + " \t", "ok"},
      {(home_ / "audio/..wav").string(), "ok"},
      {(home_ / "audio/voice.mp3").string(), "unsupported"},
      {(home_ / "audio/voice").string(), "unsupported"},
      {(home_ / "audio/.wav").string(), "unsupported"},
      {(home_ / "audio/voice.").string(), "unsupported"},
      {(home_ / "audio/voice.wav.txt").string(), "unsupported"},
      {(home_ / "audio/folder.wav").string(), "not_found"},
      {(home_ / "audio/absent.wav").string(), "not_found"},
      {"", "not_found"},
      // A NUL cuts the name short for the system: never the file before it.
      {(home_ / "audio/VOICE.WAV").string() + std::string("\0.wav", 5), "not_found"},
      {(home_ / "audio/voice").string() + std::string("\0.wav", 5), "not_found"},
  };
  for (const auto& c : cases) {
    auto reply = repo_tools_visemes(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(nlohmann::json::parse(*reply)["code"], c.code) << c.path;
  }
  fs::remove(exe());
  for (const auto& c : cases) EXPECT_EQ(repo_tools_visemes(c.path), R"({"ok":false,"code":"missing"})") << c.path;
  EXPECT_EQ(repo_tools_visemes_sample(), R"({"ok":false,"code":"missing"})");
}

TEST_F(Visemes, MachineryFailuresAreErrorTexts) {
  fs::path s = sound();
  // It would run for ten minutes: only the deadline can end it.
  behave("echo $$ > \"$here/pid\"\nexec sleep 600\n");
  EXPECT_EQ(repo_tools_visemes(s.string(), {.deadline = 400ms}), fail("timeout"));
  auto pid = test::read_pid(exe().parent_path() / "pid");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_gone(*pid));

  fs::permissions(exe(), fs::perms(0644));
  EXPECT_EQ(repo_tools_visemes(s.string()), fail("failed"));
  EXPECT_EQ(repo_tools_visemes_sample(), fail("failed"));
  fs::permissions(exe(), fs::perms(0755));

  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(repo_tools_visemes_sample(), fail("no_localappdata"));
}

TEST_F(Visemes, FloodingToolStillFinishes) {
  write_file(home_ / "cue-content", kCues);
  behave("head -c 3000000 /dev/zero\nhead -c 2000000 /dev/zero >&2\ncp \"" + (home_ / "cue-content").string() +
         "\" \"$cue\"\n");
  // A command that stopped reading a stream would stall the tool until the deadline.
  auto reply = repo_tools_visemes(sound().string(), {.deadline = 120s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(nlohmann::json::parse(*reply)["code"], "ok");
}

// A rhubarb that floods both streams far beyond what the shell keeps: the command still answers
// from the cue file, and the shell's memory does not follow the flood.
TEST_F(Visemes, FloodBeyondWhatIsKeptLeavesMemoryAlone) {
  write_file(home_ / "cue-content", kCues);
  behave("head -c 300000000 /dev/zero\nhead -c 300000000 /dev/zero >&2\ncp \"" +
         (home_ / "cue-content").string() + "\" \"$cue\"\n");
  test::PeakMemoryGrowth memory;
  auto reply = repo_tools_visemes(sound().string(), {.deadline = 300s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(nlohmann::json::parse(*reply)["code"], "ok");
  EXPECT_EQ(nlohmann::json::parse(*reply)["cues"].size(), 2u);
  EXPECT_LT(memory.growth(), 64u << 20);
}

TEST_F(Visemes, SampleRunWritesTheSilentWaveAndCleansUp) {
  write_file(home_ / "cue-content", kCues);
  behave("cp \"$sound\" \"" + (home_ / "captured.wav").string() + "\"\ncp \"" + (home_ / "cue-content").string() +
         "\" \"$cue\"\n");
  auto reply = repo_tools_visemes_sample();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(nlohmann::json::parse(*reply)["code"], "ok");
  auto args = recorded_args();
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[6], (runtime() / "rhubarb-sample.json").string());
  EXPECT_EQ(args[7], (runtime() / "rhubarb-sample.wav").string());
  EXPECT_FALSE(fs::exists(runtime() / "rhubarb-sample.wav"));
  EXPECT_FALSE(fs::exists(runtime() / "rhubarb-sample.json"));
  EXPECT_EQ(read_file(home_ / "captured.wav"), sample_wave_bytes());
}

TEST_F(Visemes, SampleRunNeverReadsAStaleCueFile) {
  write_file(runtime() / "rhubarb-sample.json", kCues);
  behave("exit 0");
  EXPECT_EQ(repo_tools_visemes_sample(), R"({"ok":false,"code":"failed"})");
  EXPECT_FALSE(fs::exists(runtime() / "rhubarb-sample.wav"));
  // A failing run leaves its cue file; the next run replaces it.
  writes(kCues, 3);
  EXPECT_EQ(repo_tools_visemes_sample(), R"({"ok":false,"code":"failed"})");
  EXPECT_TRUE(fs::exists(runtime() / "rhubarb-sample.json"));
  writes(kCues, 0);
  EXPECT_EQ(nlohmann::json::parse(*repo_tools_visemes_sample())["code"], "ok");
  EXPECT_FALSE(fs::exists(runtime() / "rhubarb-sample.json"));
}

std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t u16(const std::string& b, std::size_t at) { return u32(b + std::string(2, '\0'), at) & 0xFFFF; }

TEST(SampleWave, HeaderFieldsAndSilence) {
  std::string b = sample_wave_bytes();
  ASSERT_EQ(b.size(), 12844u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(b, 4), 12836u);
  EXPECT_EQ(b.substr(8, 4), "WAVE");
  EXPECT_EQ(b.substr(12, 4), "fmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u16(b, 20), 1u);
  EXPECT_EQ(u16(b, 22), 1u);
  EXPECT_EQ(u32(b, 24), 16000u);
  EXPECT_EQ(u32(b, 28), 32000u);
  EXPECT_EQ(u16(b, 32), 2u);
  EXPECT_EQ(u16(b, 34), 16u);
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(u32(b, 40), 12800u);
  EXPECT_EQ(b.find_first_not_of('\0', 44), std::string::npos);
}

}  // namespace
}  // namespace vexa::repo_tools
