// Temporary files that saves of the configuration file left behind.
#pragma once

#include <filesystem>

namespace kestrival::core::config {

// Removes the temporary files of atomic writes of `target` (its name, ".tmp.", a process id and a
// counter, beside it) whose writing process has ended: a save cut short between write and rename
// leaves one, holding the cloud API key. Only regular files of this user are removed; a running
// process's files are its own. Failures are ignored.
void remove_stale_temps(const std::filesystem::path& target);

}  // namespace kestrival::core::config
