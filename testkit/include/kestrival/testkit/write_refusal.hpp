// Ways for a forked child, before it starts the program under test, to meet folders that refuse
// its writes. Tests may run as root, whom a folder's mode does not stop; both hold for root too.
#pragma once

#include <filesystem>

namespace kestrival::testkit {

// Gives up, for this process and every program it starts, the capabilities that let root write
// and search where a file's mode says no (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH). False when the
// system refused; a process without them is unchanged and true.
[[nodiscard]] bool obey_file_modes();

// Makes `folder` read-only for this process and its children: a mount namespace of their own
// (entered through a user namespace when not root) in which `folder` is bound read-only onto
// itself. Every write below it then fails with EROFS. False when the system allows no such
// namespace. Call it in a child that has one thread.
[[nodiscard]] bool mount_read_only(const std::filesystem::path& folder);

}  // namespace kestrival::testkit
