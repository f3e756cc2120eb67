#include "repo_tools/sample_wave.hpp"

#include <cstdint>

namespace vexa::repo_tools {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBits = 16;
constexpr std::uint32_t kFrames = kRate * 4 / 10;
constexpr std::uint16_t kFrameBytes = kChannels * kBits / 8;
constexpr std::uint32_t kDataBytes = kFrames * kFrameBytes;

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string sample_wave_bytes() {
  std::string s;
  s.reserve(44 + kDataBytes);
  s += "RIFF";
  put32(s, 36 + kDataBytes);
  s += "WAVE";
  s += "fmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, kChannels);
  put32(s, kRate);
  put32(s, kRate * kFrameBytes);
  put16(s, kFrameBytes);
  put16(s, kBits);
  s += "data";
  put32(s, kDataBytes);
  s.append(kDataBytes, '\0');
  return s;
}

}  // namespace vexa::repo_tools
