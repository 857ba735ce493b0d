// The client program that this build made, beside the test binary that runs it.
#pragma once

#include <filesystem>

namespace kestrival::shell::testing_support {

inline std::filesystem::path client_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestrival-client";
}

}  // namespace kestrival::shell::testing_support
