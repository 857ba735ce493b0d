// How long a test waits in real time for what another thread or process does before it gives up.
#pragma once

#include <chrono>

namespace kestrival::testkit {

// Far beyond what a machine loaded by several builds at once needs (a child process's start, a
// Python worker's import, a window's first frame), so that only a fault reaches it. A safety net
// for a failing test, never a pacing wait.
inline constexpr std::chrono::seconds kWaitLimit{120};

}  // namespace kestrival::testkit
