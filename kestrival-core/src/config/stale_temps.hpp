// Temporary files that atomic writes of the configuration file or its backup left behind.
#pragma once

#include <filesystem>

namespace kestrival::core::config {

// Removes the temporary files of atomic writes of `target` beside it ("<name>.tmp.<pid>.<start
// time>.<counter>", and the older "<name>.tmp.<pid>.<counter>") that neither this process nor a
// live client wrote (fs::remove_foreign_temps): a save cut short between write and rename leaves
// one, holding the cloud API key.
void remove_stale_temps(const std::filesystem::path& target);

}  // namespace kestrival::core::config
