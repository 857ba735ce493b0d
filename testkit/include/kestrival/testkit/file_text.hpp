// A file's bytes, read whole for tests that check what was written, or written as a test's input.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrival::testkit {

// Every byte of `path` as it is; empty when it is missing or cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Replaces `path` with `bytes`; throws std::runtime_error when they cannot be written (its folder
// must exist).
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrival::testkit
