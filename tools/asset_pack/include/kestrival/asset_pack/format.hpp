// The packed asset table: the one byte layout that tools/asset_pack writes at build time and the
// shell reads in place from the program image.
//
// All integers are little-endian; offsets count from the start of the table.
//
//   header (32 bytes)
//     0  magic "KAST"
//     4  u32 format version (kFormatVersion)
//     8  u64 hash key
//    16  u32 entry count n
//    20  u32 bucket count m (0 only when n is 0)
//    24  u32 script hash count s
//    28  u32 reserved, 0
//   m  x (u32 d1, u32 d2)                       displacement of each bucket
//   n  x (u32 key_offset, u32 key_len,           entries in slot order: the slot of a key is
//         u32 data_offset, u32 data_len,         displaced_slot(hash_key(key), d of its bucket)
//         u32 raw_len)                           data: one Brotli stream, raw_len bytes unpacked
//   s  x (u32 text_offset, u32 text_len)         "'sha256-<base64>'" of each script
//   the bytes that the offsets point into
//
// The index is a hash-and-displace perfect hash: a key's 64-bit hash gives its bucket and two
// 32-bit values f1, f2; the bucket's displacement pair picks one slot, so a lookup costs one hash
// and one key comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrival::asset_pack {

inline constexpr std::string_view kMagic = "KAST";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::size_t kBucketBytes = 8;
inline constexpr std::size_t kEntryBytes = 20;
inline constexpr std::size_t kScriptHashBytes = 8;

struct KeyHash {
  std::uint32_t bucket;  // taken modulo the bucket count
  std::uint32_t f1;
  std::uint32_t f2;
};

// SplitMix64's finaliser: every input bit reaches every output bit.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// FNV-1a over the key's bytes from a seeded start, then two finalised words.
constexpr KeyHash hash_key(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ull);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b)};
}

// The slot of a key with hash `h` in a table of `n` entries (n > 0), given its bucket's pair.
constexpr std::uint32_t displaced_slot(const KeyHash& h, std::uint32_t d1, std::uint32_t d2,
                                       std::uint32_t n) {
  // Unsigned arithmetic wraps by definition; the packer computes the same wrapped values.
  return (d2 + h.f1 * d1 + h.f2) % n;
}

}  // namespace kestrival::asset_pack
