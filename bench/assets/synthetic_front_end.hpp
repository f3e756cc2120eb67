#pragma once
// A front-end build shaped like the real one: 1,306 files, ~191 MB, the largest 26 MB.
#include <filesystem>

namespace vexa::bench {

struct FrontEnd {
  std::filesystem::path dir;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::string largest_key;
};

FrontEnd make_front_end(const std::filesystem::path& dir);

}  // namespace vexa::bench
