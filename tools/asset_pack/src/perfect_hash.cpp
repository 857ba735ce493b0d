#include "perfect_hash.hpp"

#include <algorithm>
#include <numeric>

#include "kestrival/asset_pack/format.hpp"

namespace kestrival::asset_pack {
namespace {

// Average keys per bucket: small buckets place quickly, few buckets keep the index small.
constexpr std::uint32_t kKeysPerBucket = 4;
constexpr std::uint64_t kSeedAttempts = 64;

struct Attempt {
  const std::vector<KeyHash>& hashes;
  std::uint32_t n;
  std::vector<std::uint32_t> owner;  // per slot: 0 when free, else the bucket number + 1
  std::vector<std::uint32_t> stamp;  // per slot: the trial that tentatively took it
  std::uint32_t trial = 0;

  // Whether every key of `members` lands on a free slot, distinct from the others, under (d1, d2).
  bool fits(const std::vector<std::uint32_t>& members, std::uint32_t d1, std::uint32_t d2) {
    ++trial;
    for (std::uint32_t key : members) {
      const std::uint32_t slot = displaced_slot(hashes[key], d1, d2, n);
      if (owner[slot] != 0 || stamp[slot] == trial) return false;
      stamp[slot] = trial;
    }
    return true;
  }
};

std::optional<PerfectHash> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<KeyHash> hashes;
  hashes.reserve(n);
  for (const auto& key : keys)
    hashes.push_back(hash_key(seed, key));

  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i)
    buckets[hashes[i].bucket % bucket_count].push_back(i);
  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0u);
  // Largest buckets first, while most slots are still free; ties by number for determinism.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHash result{seed, std::vector<std::pair<std::uint32_t, std::uint32_t>>(bucket_count),
                     std::vector<std::uint32_t>(n)};
  Attempt attempt{hashes, n, std::vector<std::uint32_t>(n), std::vector<std::uint32_t>(n)};
  for (std::uint32_t bucket : order) {
    const auto& members = buckets[bucket];
    bool placed = members.empty();
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        if (!attempt.fits(members, d1, d2)) continue;
        placed = true;
        result.displacements[bucket] = {d1, d2};
        for (std::uint32_t key : members) {
          const std::uint32_t slot = displaced_slot(hashes[key], d1, d2, n);
          attempt.owner[slot] = bucket + 1;
          result.slot_of[key] = slot;
        }
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (keys.empty()) return PerfectHash{};
  for (std::uint64_t seed = 0; seed < kSeedAttempts; ++seed) {
    if (auto found = try_seed(keys, seed)) return found;
  }
  return std::nullopt;
}

}  // namespace kestrival::asset_pack
