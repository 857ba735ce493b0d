/*
 * Loads the regular files of one fuzz corpus folder as named byte vectors, sorted by name because
 * the order of a directory listing is unspecified.
 */
#include "kestrival/testkit/fuzz_seeds.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrival::testkit {
namespace {

namespace stdfs = std::filesystem;

stdfs::path source_dir() {
  // An empty variable counts as unset and falls back to the path this source was compiled from.
  if (const char* dir = std::getenv("KESTRIVAL_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return stdfs::path(__FILE__).parent_path().parent_path().parent_path();  // testkit/src/..
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds(std::string_view module, std::string_view target) {
  const stdfs::path dir = source_dir() / module / "fuzz" / "corpus" / target;
  std::vector<FuzzSeed> seeds;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty range, so it ends in the exception
  // below that names the folder.
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.push_back({entry.path().filename().string(),
                     std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  if (seeds.empty()) throw std::runtime_error("no fuzz seeds in " + dir.string());
  std::sort(seeds.begin(), seeds.end(),
            [](const FuzzSeed& a, const FuzzSeed& b) { return a.name < b.name; });
  return seeds;
}

}  // namespace kestrival::testkit
