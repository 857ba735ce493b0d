// A file's bytes, read whole, for tests that check what was written.
#pragma once

#include <filesystem>
#include <string>

namespace kestrival::testkit {

// Every byte of `path` as it is; empty when it is missing or cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

}  // namespace kestrival::testkit
