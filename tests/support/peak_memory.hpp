#pragma once
// The test process's own resident memory, from /proc, for checks that a reader of outside bytes
// keeps to its bound however much it is fed, and that memory given back really leaves.
#include <cstdint>
#include <fstream>
#include <string>

namespace vexa::test {

// Peak resident set since the last reset (VmHWM), in bytes; 0 when it cannot be read.
inline std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Resident bytes now, counted from the page tables (smaps_rollup; the summary counters in the
// status file lag behind); 0 when it cannot be read.
inline std::uint64_t resident_bytes() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Rss:")) return std::stoull(line.substr(4)) * 1024;
  }
  return 0;
}

// Measures how far the peak resident set rises above where it stands when constructed.
class PeakMemoryGrowth {
 public:
  PeakMemoryGrowth() {
    // "5" resets the peak to the current resident set.
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = peak_resident_bytes();
  }
  std::uint64_t growth() const {
    auto peak = peak_resident_bytes();
    return peak > base_ ? peak - base_ : 0;
  }

 private:
  std::uint64_t base_ = 0;
};

}  // namespace vexa::test
