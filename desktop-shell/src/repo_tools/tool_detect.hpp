#pragma once
// Finding the local tools: a tool's install folders, the catt checkout and the rhubarb
// executable. Nothing is cached; every call looks at the disk again.
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vexa::repo_tools {

inline constexpr char kRhubarbExeName[] = "rhubarb";
inline constexpr char kCattPythonName[] = "python";
inline constexpr char kCattModelName[] = "best_eo_mlm_ns_epoch_193.pt";

// The error text of a tool that is not installed.
inline constexpr char kMissing[] = "missing";

struct CattCheckout {
  std::filesystem::path root;    // holds the checkout's Python sources
  std::filesystem::path python;  // the checkout's own interpreter
  std::filesystem::path model;   // only has to exist
};

// The detect-path folder first (a file's containing folder), then the download folder when
// it has entries; empty for an unknown id.
std::vector<std::filesystem::path> tool_folders(std::string_view id);

Result<CattCheckout> find_catt_checkout();
Result<std::filesystem::path> find_rhubarb_exe();

}  // namespace vexa::repo_tools
