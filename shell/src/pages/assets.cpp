/*
 * Serves compressed assets by path from a packed table in memory. `AssetTable::open` checks the
 * header and that the fixed-size tables fit; they follow it as buckets, entries and script hashes,
 * and refer to keys, streams and texts by offset from the start of the pack. `lookup` turns a
 * request path into candidate keys, and `get` finds each by hash and decompresses it. The table
 * only views the packed bytes, which must outlive it, while the results are copies.
 */
#include "kestrival/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "kestrival/asset_pack/format.hpp"
#include "kestrival/base/log.hpp"

namespace kestrival::shell::assets {
namespace {

constexpr std::string_view kLogTarget = "kestrival_client::assets";
constexpr std::size_t kWorkBufferBytes = 4096;

// Reads little-endian on any machine: bytes 01 02 00 00 give 1 + 2 * 256 = 513. The span must hold
// at least four bytes, as nothing is checked here.
std::uint32_t read_u32(std::span<const std::uint8_t> at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t read_u64(std::span<const std::uint8_t> at) {
  return static_cast<std::uint64_t>(read_u32(at)) |
         static_cast<std::uint64_t>(read_u32(at.subspan(4))) << 32;
}

// A view of the same bytes, valid only as long as they are.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// The stream's bytes when it decodes, as one whole stream, to exactly `raw_len` bytes.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream,
                                                    std::uint32_t raw_len) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                  &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kWorkBufferBytes> in_buffer;
  std::array<std::uint8_t, kWorkBufferBytes> out_buffer;
  std::size_t consumed = 0;
  // Starting as "needs input" makes the first round feed the decoder; an empty stream fails there
  // at once.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (result != BROTLI_DECODER_RESULT_SUCCESS && result != BROTLI_DECODER_RESULT_ERROR) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed == stream.size()) {
      return std::nullopt;  // cut short
    }
    // A stream of 5000 bytes goes in as 4096 and then 904.
    const std::size_t chunk = std::min(kWorkBufferBytes, stream.size() - consumed);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(consumed), chunk, in_buffer.begin());
    std::size_t available_in = chunk;
    const std::uint8_t* next_in = in_buffer.data();
    // Drains the decoder one output buffer at a time before more input is fed; `available_in` and
    // `next_in` carry over between the calls.
    do {
      std::size_t available_out = out_buffer.size();
      std::uint8_t* next_out = out_buffer.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      const std::size_t produced = out_buffer.size() - available_out;
      // Checked before the insert, so `out` never holds more than `raw_len` bytes, however far the
      // stream would expand.
      if (out.size() + produced > raw_len) return std::nullopt;
      out.insert(out.end(), out_buffer.begin(), out_buffer.begin() + produced);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only what the decoder took: input left over in the chunk after the stream's end keeps
    // `consumed` below the size and fails the next check.
    consumed += chunk - available_in;
    // Bytes after the end of the stream are as wrong as a stream that ends early.
    if (result == BROTLI_DECODER_RESULT_SUCCESS && consumed != stream.size()) return std::nullopt;
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out.size() != raw_len) return std::nullopt;
  return out;
}

// Makes "index.html" and "/index.html" the same key; an empty key becomes "/".
std::string with_leading_slash(std::string_view key) {
  std::string full;
  if (!key.starts_with('/')) full.push_back('/');
  full.append(key);
  return full;
}

}  // namespace

Result<AssetTable, std::string> AssetTable::open(std::span<const std::uint8_t> packed) {
  using namespace asset_pack;
  // Comes first because `first` and `subspan` past a span's end are undefined behaviour.
  if (packed.size() < kHeaderBytes) return fail(std::string("asset table too short"));
  if (as_text(packed.first(4)) != kMagic || read_u32(packed.subspan(4)) != kFormatVersion) {
    return fail(std::string("not an asset table of this version"));
  }
  AssetTable table;
  table.packed_ = packed;
  table.seed_ = read_u64(packed.subspan(8));
  table.entry_count_ = read_u32(packed.subspan(16));
  table.bucket_count_ = read_u32(packed.subspan(20));
  table.script_hash_count_ = read_u32(packed.subspan(24));
  // Both counts are zero or neither is: `get` tests only the entry count before it takes a
  // remainder by the bucket count.
  if ((table.entry_count_ == 0) != (table.bucket_count_ == 0)) {
    return fail(std::string("asset table without buckets"));
  }
  // Summed in 64 bits, as a 32-bit count times a record size could wrap and make a short pack look
  // complete.
  const std::uint64_t tables = kHeaderBytes + std::uint64_t{table.bucket_count_} * kBucketBytes +
                               std::uint64_t{table.entry_count_} * kEntryBytes +
                               std::uint64_t{table.script_hash_count_} * kScriptHashBytes;
  // From here on records can be reached by index without a check; the offsets stored inside them
  // still have to go through `slice`.
  if (tables > packed.size()) return fail(std::string("asset table cut short"));
  return table;
}

std::optional<std::span<const std::uint8_t>> AssetTable::slice(std::uint64_t offset,
                                                               std::uint64_t len) const {
  // Compares with the space left instead of adding, so no sum can overflow: with 100 bytes, offset
  // 90 and length 20 fail as 20 > 10, while offset 100 and length 0 give an empty slice.
  if (offset > packed_.size() || len > packed_.size() - offset) return std::nullopt;
  return packed_.subspan(offset, len);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  using namespace asset_pack;
  if (entry_count_ == 0) return std::nullopt;
  const std::string full = with_leading_slash(key);
  const KeyHash hash = hash_key(seed_, full);
  const auto bucket = packed_.subspan(kHeaderBytes + (hash.bucket % bucket_count_) * kBucketBytes);
  // The bucket's two numbers turn the hash into a single slot, so one entry is examined and there
  // is no probing.
  const std::uint32_t slot =
      displaced_slot(hash, read_u32(bucket), read_u32(bucket.subspan(4)), entry_count_);
  const auto entry = packed_.subspan(kHeaderBytes + std::size_t{bucket_count_} * kBucketBytes +
                                     std::size_t{slot} * kEntryBytes);
  const auto stored_key = slice(read_u32(entry), read_u32(entry.subspan(4)));
  // An unknown key lands on some slot as well, so only comparing the stored key tells a hit from a
  // miss.
  if (!stored_key || as_text(*stored_key) != full) return std::nullopt;
  const auto stream = slice(read_u32(entry.subspan(8)), read_u32(entry.subspan(12)));
  if (!stream) return std::nullopt;
  // An entry's five numbers are the key's offset and length, the stream's offset and length, and
  // the decompressed length, at bytes 0, 4, 8, 12 and 16.
  return decompress(*stream, read_u32(entry.subspan(16)));
}

std::optional<Asset> AssetTable::lookup(std::string_view request_path) const {
  const std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  // "/about?x=1" tries "/about", "/about.html", "/about/index.html" and then "index.html". With
  // that last form an unknown path gets the front page, so the result is empty only when that
  // cannot be read either.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    // An entry that fails to decompress counts as missing, and the next form is tried.
    if (auto bytes = get(candidate)) {
      std::string key = with_leading_slash(candidate);
      // The type follows the key that matched, not the requested path, and is worked out before
      // the key is moved away.
      const std::string_view mime = mime_type(key);
      return Asset{std::move(key), std::move(*bytes), mime};
    }
    log::debug(kLogTarget, "asset {} not found, trying the next form", candidate);
  }
  log::error(kLogTarget, "asset not found: {}", path);
  return std::nullopt;
}

std::vector<std::string> AssetTable::script_hashes() const {
  using namespace asset_pack;
  std::vector<std::string> hashes;
  const std::size_t first = kHeaderBytes + std::size_t{bucket_count_} * kBucketBytes +
                            std::size_t{entry_count_} * kEntryBytes;
  for (std::uint32_t i = 0; i < script_hash_count_; ++i) {
    const auto at = packed_.subspan(first + std::size_t{i} * kScriptHashBytes);
    // A hash whose text lies outside the pack is left out, so the list can be shorter than the
    // count in the header.
    if (auto text = slice(read_u32(at), read_u32(at.subspan(4)))) {
      hashes.emplace_back(as_text(*text));
    }
  }
  return hashes;
}

}  // namespace kestrival::shell::assets
