// Building the packed asset table (format.hpp) from a folder of built front-end files, and the
// assembly source that places it in the program image.
//
// Everything here runs at build time, on one thread; the output depends only on the input files,
// so two builds of the same folder give the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::asset_pack {

struct SourceFile {
  std::string key;  // "/" followed by the path relative to the folder, "/" separated
  std::vector<std::uint8_t> bytes;
};

// Every regular file below `folder` (symbolic links to files followed, links to folders not
// entered), sorted by key. Fails with a text naming the path that could not be read.
[[nodiscard]] Result<std::vector<SourceFile>, std::string> collect(
    const std::filesystem::path& folder);

struct PackOptions {
  int quality = 11;      // Brotli quality, 0 to 11
  int window_bits = 22;  // Brotli window, 10 to 24
};

// The packed table: each file compressed as one Brotli stream, the perfect-hash index over the
// keys and the script hashes of the ".js" files. Fails on a repeated key, on a table beyond the
// 32-bit offsets, or when no hash key within the search budget separates the keys.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> pack(
    const std::vector<SourceFile>& files, const PackOptions& options = {});

// A GNU assembler source that defines `<symbol>_start` and `<symbol>_end` around the bytes of
// `blob` (read by the assembler through .incbin) in read-only data. `symbol` must be a C
// identifier; the path is quoted for the assembler.
[[nodiscard]] std::string assembly(std::string_view symbol, const std::filesystem::path& blob);

}  // namespace kestrival::asset_pack
