// asset_pack <folder> <table.bin> <table.S> <symbol>
//
// Packs every file below <folder> into <table.bin> and writes <table.S>, which places the table
// in the program between the symbols <symbol>_start and <symbol>_end.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "kestrival/asset_pack/pack.hpp"
#include "kestrival/base/fs.hpp"

namespace {

int usage() {
  std::fputs("usage: asset_pack <folder> <table.bin> <table.S> <symbol>\n", stderr);
  return 2;
}

// The symbol goes unquoted into the assembler source, so only a C identifier passes: "2x" fails on
// its leading digit, "a-b" on the dash.
bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok =
        c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrival;
  // Status 2 means a wrong call, 1 a failure to collect, pack or write.
  if (argc != 5 || !is_identifier(argv[4])) return usage();
  auto files = asset_pack::collect(argv[1]);
  if (!files) {
    fmt::print(stderr, "asset_pack: {}\n", files.error());
    return 1;
  }
  auto table = asset_pack::pack(*files);
  if (!table) {
    fmt::print(stderr, "asset_pack: {}\n", table.error());
    return 1;
  }
  // Absolute, because this path ends up in the .incbin line and the assembler may run in another
  // directory.
  const std::filesystem::path blob = std::filesystem::absolute(argv[2]);
  if (auto written = fs::write_atomic(blob, std::span<const std::uint8_t>(*table)); !written) {
    fmt::print(stderr, "asset_pack: {}: {}\n", blob.string(), fs::display(written.error()));
    return 1;
  }
  // Written after the table, so a failed table write leaves the old source in place.
  if (auto written = fs::write_atomic(argv[3], asset_pack::assembly(argv[4], blob)); !written) {
    fmt::print(stderr, "asset_pack: {}: {}\n", argv[3], fs::display(written.error()));
    return 1;
  }
  return 0;
}
