// Temporary files that atomic writes of the configuration file or its backup left behind.
#pragma once

#include <filesystem>

namespace kestrival::core::config {

// Removes the temporary files of atomic writes of `target` (its name, ".tmp.", a process id and a
// counter, beside it) of every process but this one (fs::remove_foreign_temps): a save cut short
// between write and rename leaves one, holding the cloud API key.
void remove_stale_temps(const std::filesystem::path& target);

}  // namespace kestrival::core::config
