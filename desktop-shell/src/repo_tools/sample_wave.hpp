#pragma once
// The silent sample sound used to check that lip sync works: 0.4 s of 16-bit mono PCM at
// 16,000 Hz as a canonical 44-byte-header WAVE file.
#include <string>

namespace vexa::repo_tools {

inline constexpr char kSampleSoundName[] = "rhubarb-sample.wav";

std::string sample_wave_bytes();

}  // namespace vexa::repo_tools
