#pragma once
// Mouth-cue timing of a WAVE file through the rhubarb executable, and the check run on a
// built-in silent sample.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/command.hpp"

namespace vexa::repo_tools {

struct MouthCue {
  double start = 0;
  double end = 0;
  std::string value;
};

struct RhubarbRun {
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  std::chrono::milliseconds interval = std::chrono::milliseconds(50);
};

// Elements with a number at "start" and "end" and a string at "value", in order.
std::vector<MouthCue> read_mouth_cues(const nlohmann::json& cues);

// The cue file rhubarb writes for `sound`: its name with the extension "json". When a file
// (or link) of that name already exists, the first free "<stem>-<n>.json" instead.
std::filesystem::path free_cue_path(const std::filesystem::path& sound);

// Runs rhubarb on `sound`, writing its cues to `cue_file`, and answers the reply object.
Reply run_rhubarb(const std::filesystem::path& exe, const std::filesystem::path& sound,
                  const std::filesystem::path& cue_file, const RhubarbRun& run);

Reply repo_tools_visemes(std::string_view audio_path, const RhubarbRun& run = {});
Reply repo_tools_visemes_sample(const RhubarbRun& run = {});

}  // namespace vexa::repo_tools
