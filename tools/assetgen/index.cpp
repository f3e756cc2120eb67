#include <algorithm>
#include <numeric>

#include "assetgen.hpp"

namespace vexa::assetgen {
namespace {

constexpr std::uint32_t kMaxDisplacement = 1u << 24;
constexpr int kSeedTries = 64;

// Places the largest buckets first, while the table is still empty.
bool try_seed(const std::vector<std::string>& keys, std::uint64_t seed, Index& out) {
  const std::size_t n = keys.size();
  const std::size_t buckets = n / 2 + 1;
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = assets::key_hash(keys[i], seed);
    members[assets::bucket_of(hashes[i], buckets)].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> order(buckets);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });

  std::vector<bool> taken(n, false);
  out.slot_of_key.assign(n, 0);
  out.displacements.assign(buckets, 0);
  std::vector<std::size_t> slots;
  for (auto b : order) {
    const auto& m = members[b];
    if (m.empty()) break;
    std::uint32_t d = 0;
    for (; d < kMaxDisplacement; ++d) {
      slots.clear();
      for (auto k : m) {
        auto s = assets::slot_of(hashes[k], d, n);
        if (taken[s] || std::ranges::find(slots, s) != slots.end()) break;
        slots.push_back(s);
      }
      if (slots.size() == m.size()) break;
    }
    if (d == kMaxDisplacement) return false;
    out.displacements[b] = d;
    for (std::size_t j = 0; j < m.size(); ++j) {
      taken[slots[j]] = true;
      out.slot_of_key[m[j]] = static_cast<std::uint32_t>(slots[j]);
    }
  }
  out.seed = seed;
  return true;
}

}  // namespace

Result<Index> build_index(const std::vector<std::string>& keys) {
  Index index;
  std::uint64_t seed = 0x5eed0f7ab1e5ULL;
  for (int t = 0; t < kSeedTries; ++t, seed = assets::mix64(seed + 1))
    if (try_seed(keys, seed, index)) return index;
  return fail("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace vexa::assetgen
