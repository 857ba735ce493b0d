// Waiting for something another process does, where no event can be waited for.
#pragma once

#include <chrono>
#include <functional>

namespace kestrival::testkit {

// Polls `condition` every few milliseconds until it holds; false when `limit` (real time) passed
// first. A safety net for a failing test, never a pacing wait.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace kestrival::testkit
