// The web view's helper processes (its network and web processes, children of this one). They
// keep the pages' storage under the data folder and write it out as they end, after the host has
// let its web views go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace kestrival::shell::gtk {

// The helpers of this process that still run (an ended one waiting to be reaped does not).
std::vector<pid_t> running_web_helpers();
// Of those, the pages' web processes (one a web view; the network process is not one).
std::vector<pid_t> running_web_processes();

// Runs the default main context, which reaps the helpers and answers their last messages, until
// none runs or `limit` has passed; false when some still ran. Main thread only.
bool wait_for_web_helpers(std::chrono::milliseconds limit);

}  // namespace kestrival::shell::gtk
