// The embedded front-end: the built `ui/dist` folder, packed at build time by tools/asset_pack
// (one Brotli stream per file behind a perfect-hash index) and read in place from the program
// image. Nothing is unpacked at start; each lookup decompresses only the file it answers with.
//
// What the desktop host calls, for every request of a web view for the application's content:
//
//   const auto& table = kestrival::shell::assets::embedded();
//   if (auto asset = table.lookup(uri_path)) serve(asset->bytes, asset->mime);
//   else fail_not_found();
//
// Threads: an AssetTable is immutable; every member may be called from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::shell::assets {

struct Asset {
  std::string key;                  // the entry that answered, e.g. "/index.html"
  std::vector<std::uint8_t> bytes;  // the file's bytes, decompressed
  std::string_view mime;            // by the extension of `key` (mime_type)
};

// The media type for a key's extension, ASCII case ignored: text/html, text/javascript,
// text/css, image/png and the other usual web types; application/octet-stream for the rest.
[[nodiscard]] std::string_view mime_type(std::string_view key);

class AssetTable {
 public:
  // Reads a table in place; `packed` must outlive the table. Fails with a text when the header
  // or the tables it announces do not fit (entries are checked when looked up).
  [[nodiscard]] static Result<AssetTable, std::string> open(std::span<const std::uint8_t> packed);

  // One entry by key: a leading "/" is added when missing. None when no entry has the key, and
  // when its stream does not decompress to exactly the stored size (a corrupt entry is missing).
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // A request's path resolved as the page expects, with its media type: anything from the first
  // "?" or "#" on is ignored; then the path itself, the path followed by ".html", followed by
  // "/index.html", and last "index.html" are tried in turn, each miss logged at debug level. None
  // (logged as "asset not found: {path}") only when even "index.html" is missing. The path is
  // taken as it appears in the URL, not percent-decoded.
  [[nodiscard]] std::optional<Asset> lookup(std::string_view request_path) const;

  // "'sha256-<base64>'" of every script, for a content-security policy.
  [[nodiscard]] std::vector<std::string> script_hashes() const;

  [[nodiscard]] std::size_t size() const { return entry_count_; }

 private:
  AssetTable() = default;
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> slice(std::uint64_t offset,
                                                                   std::uint64_t len) const;

  std::span<const std::uint8_t> packed_;
  std::uint64_t seed_ = 0;
  std::uint32_t entry_count_ = 0;
  std::uint32_t bucket_count_ = 0;
  std::uint32_t script_hash_count_ = 0;
};

// The table linked into the program: the front-end the client was built with (or, for a build
// without it, a placeholder page saying so).
[[nodiscard]] const AssetTable& embedded();

}  // namespace kestrival::shell::assets
