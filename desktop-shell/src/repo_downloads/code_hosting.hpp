#pragma once
// The code-hosting service's hosts and the download worker's fixed values. Tests point the
// hosts at loopback servers and shrink the limits; the product always uses the defaults.
#include <chrono>
#include <cstdint>
#include <string>

namespace vexa::repo {

// Base addresses without a trailing "/".
struct CodeHostingHosts {
  std::string api = "https://api.github.com";
  std::string archive = "https://codeload.github.com";
};

// The repository's page as the page links to it.
inline constexpr std::string_view kWebOrigin = "https://github.com";

inline constexpr std::uint64_t kArchiveSizeCap = 400ull * 1024 * 1024;
inline constexpr std::size_t kReadChunk = 64 * 1024;
// A repository record is a few KiB; a reply larger than this is not one.
inline constexpr std::size_t kRepoReplyCap = 1024 * 1024;
inline constexpr std::string_view kUserAgent = "Vexa-Studio/0.6.30";
inline constexpr std::string_view kApiAccept = "application/vnd.github+json";

struct WorkerLimits {
  std::uint64_t size_cap = kArchiveSizeCap;
  std::chrono::milliseconds repo_timeout{60'000};
  std::chrono::milliseconds archive_timeout{120'000};
};

}  // namespace vexa::repo
