/*
 * Turns a folder into the bytes of one asset table and writes the assembler source that embeds
 * them. collect reads the files in key order; pack checks them, builds the index, compresses each
 * file and passes the results to serialise, which lays out the table. Files, streams and index
 * slots are matched by position in the input vector, so its order must not change between steps.
 */
#include "kestrival/asset_pack/pack.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "kestrival/asset_pack/format.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "perfect_hash.hpp"

namespace kestrival::asset_pack {
namespace {

// No single front-end file comes near this; it bounds what one build reads into memory.
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

Result<std::vector<std::uint8_t>, std::string> compress(const SourceFile& file,
                                                        const PackOptions& options) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(file.bytes.size()));
  if (out.empty()) out.resize(16);  // an empty input still needs its one-byte stream
  std::size_t out_len = out.size();
  if (!BrotliEncoderCompress(options.quality, options.window_bits, BROTLI_MODE_GENERIC,
                             file.bytes.size(), file.bytes.data(), &out_len, out.data())) {
    return fail(fmt::format("cannot compress {}", file.key));
  }
  out.resize(out_len);
  return out;
}

// Goes by the suffix alone and minds case: "/a.mjs" counts, "/a.js.map" does not.
bool is_script(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

// Hashes the raw bytes, not the Brotli stream. The single quotes belong to the text, as in a
// Content-Security-Policy hash source.
std::string script_hash(const SourceFile& file) {
  return fmt::format("'sha256-{}'", crypto::base64_encode(crypto::sha256(file.bytes)));
}

class Writer {
 public:
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

struct Packed {
  std::vector<std::uint8_t> stream;
  std::uint32_t raw_len = 0;
};

// The byte region after the tables: keys, streams and hash texts, with their offsets.
struct Region {
  // Must be set before the first add, whose results count from it: with base 100 and 7 bytes
  // stored, the next piece starts at 107.
  std::uint64_t base = 0;
  std::vector<std::uint8_t> bytes;

  std::uint64_t add(std::span<const std::uint8_t> b) {
    const std::uint64_t at = base + bytes.size();
    bytes.insert(bytes.end(), b.begin(), b.end());
    return at;
  }
};

// Fills the region first and writes the tables afterwards, because their offsets point into bytes
// that follow them. packed[i] and index.slot_of[i] must belong to files[i].
Result<std::vector<std::uint8_t>, std::string> serialise(const std::vector<SourceFile>& files,
                                                         const std::vector<Packed>& packed,
                                                         const PerfectHash& index) {
  std::vector<std::string> hashes;
  for (const auto& file : files) {
    if (is_script(file.key)) hashes.push_back(script_hash(file));
  }
  const std::size_t n = files.size();
  Region region;
  // For 5 files, 2 of them scripts, and 2 buckets: 32 + 2 * 8 + 5 * 20 + 2 * 8 = 164.
  region.base = kHeaderBytes + index.displacements.size() * kBucketBytes + n * kEntryBytes +
                hashes.size() * kScriptHashBytes;
  std::vector<std::array<std::uint64_t, 5>> slots(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key_at = region.add(crypto::byte_view(files[i].key));
    const std::uint64_t data_at = region.add(packed[i].stream);
    // Entries go out in slot order, region bytes in file order. The n keys have distinct slots
    // below n, so each slot is filled once.
    slots[index.slot_of[i]] = {key_at, files[i].key.size(), data_at, packed[i].stream.size(),
                               packed[i].raw_len};
  }
  std::vector<std::uint64_t> hash_at;
  for (const auto& text : hashes)
    hash_at.push_back(region.add(crypto::byte_view(text)));
  // Offsets and stored lengths all lie within this total, so one check on 64-bit values covers
  // their casts below; pack has already bounded raw_len.
  if (region.base + region.bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string("asset table beyond 4 GiB"));
  }

  // The fields up to the reserved zero must add up to kHeaderBytes (4 + 4 + 8 + 4 * 4 = 32), or
  // every offset is wrong.
  Writer w;
  w.bytes(crypto::byte_view(kMagic));
  w.u32(kFormatVersion);
  w.u64(index.seed);
  w.u32(static_cast<std::uint32_t>(n));
  w.u32(static_cast<std::uint32_t>(index.displacements.size()));
  w.u32(static_cast<std::uint32_t>(hashes.size()));
  w.u32(0);
  for (const auto& [d1, d2] : index.displacements) {
    w.u32(d1);
    w.u32(d2);
  }
  for (const auto& slot : slots) {
    for (std::uint64_t field : slot)
      w.u32(static_cast<std::uint32_t>(field));
  }
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    w.u32(static_cast<std::uint32_t>(hash_at[i]));
    w.u32(static_cast<std::uint32_t>(hashes[i].size()));
  }
  w.bytes(region.bytes);
  return std::move(w.out());
}

}  // namespace

Result<std::vector<SourceFile>, std::string> collect(const std::filesystem::path& folder) {
  namespace stdfs = std::filesystem;
  std::error_code error;
  if (!stdfs::is_directory(folder, error)) {
    return fail(fmt::format("{}: not a folder", folder.string()));
  }
  std::vector<SourceFile> files;
  stdfs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    auto bytes = fs::read_file_bounded(it->path(), kMaxFileBytes);
    if (!bytes) return fail(fmt::format("{}: {}", it->path().string(), fs::display(bytes.error())));
    // For folder "web", the file "web/js/app.js" gets the key "/js/app.js".
    const auto relative = it->path().lexically_relative(folder).generic_string();
    files.push_back({"/" + relative, std::move(*bytes)});
  }
  if (error) return fail(fmt::format("{}: {}", folder.string(), error.message()));
  // The order of a directory walk is unspecified; sorting keeps it out of the table's bytes.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

Result<std::vector<std::uint8_t>, std::string> pack(const std::vector<SourceFile>& files,
                                                    const PackOptions& options) {
  std::vector<std::string> keys;
  std::set<std::string_view> seen;
  for (const auto& file : files) {
    // Equal keys hash alike under every seed, so no displacement could part them and the index
    // search would fail without naming the key.
    if (!seen.insert(file.key).second) return fail(fmt::format("repeated key {}", file.key));
    if (file.bytes.size() > kMaxFileBytes) return fail(fmt::format("{} is too large", file.key));
    keys.push_back(file.key);
  }
  // With no files the index has no buckets, and the table is the header alone.
  auto index = build_perfect_hash(keys);
  if (!index) return fail(std::string("no hash key separates the asset keys"));
  std::vector<Packed> packed;
  for (const auto& file : files) {
    auto stream = compress(file, options);
    if (!stream) return fail(std::move(stream.error()));
    packed.push_back({std::move(*stream), static_cast<std::uint32_t>(file.bytes.size())});
  }
  return serialise(files, packed, *index);
}

std::string assembly(std::string_view symbol, const std::filesystem::path& blob) {
  std::string quoted;
  for (char c : blob.string()) {
    // Unescaped, a quote would end the assembler string and a backslash would start an escape.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  // The end label follows the last byte directly, so end minus start is the table's length. The
  // closing note section marks the object as needing no executable stack.
  return fmt::format(
      "// Generated by asset_pack: the packed asset table in read-only data.\n"
      "  .section .rodata.{0},\"a\",@progbits\n"
      "  .balign 16\n"
      "  .globl {0}_start\n"
      "  .type {0}_start, @object\n"
      "{0}_start:\n"
      "  .incbin \"{1}\"\n"
      "  .globl {0}_end\n"
      "  .type {0}_end, @object\n"
      "{0}_end:\n"
      "  .section .note.GNU-stack,\"\",@progbits\n",
      symbol, quoted);
}

}  // namespace kestrival::asset_pack
