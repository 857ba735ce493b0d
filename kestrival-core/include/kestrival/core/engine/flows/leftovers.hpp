// What a killed client leaves in the recordings folder, put right at start.
#pragma once

#include <filesystem>

namespace kestrival::core::engine {

// Removes the sidecar writer's temporary files ("kestrival-….transcript.json.tmp.<pid>.<start
// time>.<counter>", and the older names without the start time) that neither this process nor a
// live client wrote (fs::remove_foreign_temps), and gives each unfinished recording
// ("kestrival-….partial.wav") the header of the data it holds, which other players read; a
// file that cannot be repaired is left as it is (warning). Only while the caller holds the
// instance lock: no other client can be writing these files then, whatever process ids the
// names carry. Blocks on the file system.
void clear_recording_leftovers(const std::filesystem::path& folder);

}  // namespace kestrival::core::engine
