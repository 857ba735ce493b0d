// The client's own settings of its environment, kept from the programs it starts for the user.
//
// The desktop mode sets variables for itself and its web processes (how they paint). A program
// the client starts for the user (an application, a file's handler, a terminal, the client itself
// after an update) gets the environment as the client found it: without those settings, with
// every value the user had set, the same names included. The record is process-wide because the
// environment is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kestrival/base/process.hpp"

namespace kestrival::process {

// Sets `name` to `value` in this process's environment unless the variable is there already: a
// value the user set stays, for the client and for what it starts. Call it before the program
// starts any thread: changing the environment is not thread-safe.
void set_own_variable(const std::string& name, const std::string& value);

// This process's environment ("NAME=value" texts) without the variables set_own_variable added.
[[nodiscard]] std::vector<std::string> user_environment();

// A Command for a program started for the user: it gets user_environment().
[[nodiscard]] Command user_program(std::filesystem::path program);

}  // namespace kestrival::process
