// The committed seed inputs of the fuzz targets, for tests that keep them valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrival::testkit {

struct FuzzSeed {
  std::string name;  // the file's name
  std::vector<std::uint8_t> bytes;

  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// Every file of <source tree>/<module>/fuzz/corpus/<target>/, sorted by name. The source tree is
// $KESTRIVAL_SOURCE_DIR, or the one this file was built from. Throws std::runtime_error when the
// folder is missing or empty.
[[nodiscard]] std::vector<FuzzSeed> fuzz_seeds(std::string_view module, std::string_view target);

}  // namespace kestrival::testkit
