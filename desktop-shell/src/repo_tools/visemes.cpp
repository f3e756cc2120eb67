#include "repo_tools/visemes.hpp"

#include "common/text.hpp"
#include "platform/fs.hpp"
#include "repo_tools/sample_wave.hpp"
#include "repo_tools/tool_detect.hpp"
#include "repo_tools/tool_runner.hpp"
#include "common/unicode.hpp"

namespace vexa::repo_tools {

namespace fs = std::filesystem;
using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

bool exists_as_anything(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The text after the last dot of the file name; a name whose only dot leads has none.
std::optional<std::string> extension_of(const fs::path& p) {
  const std::string name = p.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_wav(const fs::path& p) {
  auto ext = extension_of(p);
  if (!ext) return false;
  return ascii_iequals(*ext, "wav");
}

std::string cues_reply(const std::vector<MouthCue>& cues, std::optional<double> duration) {
  ordered_json reply;
  reply["ok"] = true;
  reply["code"] = "ok";
  ordered_json list = ordered_json::array();
  for (const auto& cue : cues) {
    ordered_json item;
    item["start"] = cue.start;
    item["end"] = cue.end;
    item["value"] = cue.value;
    list.push_back(std::move(item));
  }
  reply["cues"] = std::move(list);
  if (duration) reply["duration"] = *duration;
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::vector<MouthCue> read_mouth_cues(const json& cues) {
  std::vector<MouthCue> out;
  for (const auto& element : cues) {
    if (!element.is_object()) continue;
    auto start = element.find("start");
    auto end = element.find("end");
    auto value = element.find("value");
    if (start == element.end() || !start->is_number() || end == element.end() || !end->is_number() ||
        value == element.end() || !value->is_string()) {
      continue;
    }
    out.push_back({start->get<double>(), end->get<double>(), value->get<std::string>()});
  }
  return out;
}

fs::path free_cue_path(const fs::path& sound) {
  fs::path cue = sound;
  cue.replace_extension("json");
  if (!exists_as_anything(cue)) return cue;
  const std::string stem = sound.stem().native();
  for (unsigned n = 1;; ++n) {
    fs::path other = sound.parent_path() / (stem + "-" + std::to_string(n) + ".json");
    if (!exists_as_anything(other)) return other;
  }
}

// A relative name that starts with "-" would be read by the tool as an option.
std::string operand(const fs::path& p) {
  const std::string& s = p.native();
  return (!s.empty() && s.front() == '-') ? "./" + s : s;
}

Reply run_rhubarb(const fs::path& exe, const fs::path& sound, const fs::path& cue_file,
                  const RhubarbRun& run) {
  auto process = platform::ToolProcess::start({
      .program = exe,
      .args = {"-f", "json", "-r", "phonetic", "-q", "-o", operand(cue_file), operand(sound)},
      .input = platform::ToolInput::null_device,
  });
  if (!process) return fail("failed");
  auto output = run_tool_with_deadline(std::move(*process), run.deadline, run.interval);
  if (!output) return fail(output.error());

  std::error_code ec;
  if (output->exit_code != 0 || !fs::is_regular_file(cue_file, ec)) return refusal("failed");
  auto content = platform::read_whole_file(cue_file);
  if (!content) return fail(content.error());
  remove_quietly(cue_file);

  auto result = json::parse(*content, nullptr, false);
  if (result.is_discarded()) return refusal("failed");
  std::optional<double> duration;
  if (result.is_object()) {
    auto metadata = result.find("metadata");
    if (metadata != result.end() && metadata->is_object()) {
      auto d = metadata->find("duration");
      if (d != metadata->end() && d->is_number()) duration = d->get<double>();
    }
  }
  auto cues = result.is_object() ? result.find("mouthCues") : result.end();
  if (!result.is_object() || cues == result.end() || !cues->is_array()) return refusal("failed");
  auto list = read_mouth_cues(*cues);
  if (list.empty()) return refusal("failed");
  return cues_reply(list, duration);
}

Reply repo_tools_visemes(std::string_view audio_path, const RhubarbRun& run) {
  auto exe = find_rhubarb_exe();
  if (!exe) return refusal(kMissing);
  std::string_view trimmed = unicode::trim_white_space(audio_path);
  // No file name holds a NUL: the system would see only the part before it.
  if (trimmed.find('\0') != std::string_view::npos) return refusal("not_found");
  fs::path sound{std::string(trimmed)};
  std::error_code ec;
  if (!fs::is_regular_file(sound, ec)) return refusal("not_found");
  if (!is_wav(sound)) return refusal("unsupported");
  return run_rhubarb(*exe, sound, free_cue_path(sound), run);
}

Reply repo_tools_visemes_sample(const RhubarbRun& run) {
  auto exe = find_rhubarb_exe();
  if (!exe) return refusal(kMissing);
  auto runtime = runtime_dir();
  if (!runtime) return fail(runtime.error());
  fs::path sample = *runtime / kSampleSoundName;
  if (auto written = platform::write_whole_file(sample, sample_wave_bytes()); !written) {
    remove_quietly(sample);
    return fail(written.error());
  }
  fs::path cue = sample;
  cue.replace_extension("json");
  // A cue file left by an earlier failed run must not pass for this run's result.
  remove_quietly(cue);
  auto reply = run_rhubarb(*exe, sample, cue, run);
  remove_quietly(sample);
  return reply;
}

}  // namespace vexa::repo_tools
