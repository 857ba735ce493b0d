// The client's restart after an installed update: the program's own path and arguments, taken
// at start (the installation replaces the file, after which /proc/self/exe names a deleted one),
// and the replacement of the process by the program now at that path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::shell {

struct Relaunch {
  std::filesystem::path program;
  std::vector<std::string> args;  // argv, the program's name first
};

// This process's program and its command line; argv[0] when /proc/self/exe cannot be read.
[[nodiscard]] Relaunch relaunch_of_this_process(int argc, char** argv);

// Marks every descriptor above stderr close-on-exec, then execs `relaunch.program` with its
// arguments and the user's environment (process::user_environment). Returns only when that
// fails, with the failure's text.
[[nodiscard]] Result<void, std::string> replace_process(const Relaunch& relaunch);

}  // namespace kestrival::shell
