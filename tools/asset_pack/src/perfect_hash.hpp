// The hash-and-displace index over a set of keys (format.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrival::asset_pack {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;  // one per bucket
  std::vector<std::uint32_t> slot_of;  // slot_of[i]: the slot of keys[i]
};

// An index for distinct `keys`; none when no seed within the search budget separates them.
[[nodiscard]] std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace kestrival::asset_pack
