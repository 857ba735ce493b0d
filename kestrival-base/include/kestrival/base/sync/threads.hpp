// The live-thread registry: every thread this module starts (tasks, blocking pool workers, timer
// and ticker threads) is listed, with its name, from its start until its very last statement.
// Tests use it to check that nothing was left running.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kestrival::sync {

// Names of the live threads, in start order. Any thread.
std::vector<std::string> live_threads();

// Blocks (in real time, at most `limit`) until no registered thread is live; true when none is.
bool wait_no_live_threads(std::chrono::milliseconds limit);

namespace detail {
// Lists the calling thread under `name` while it lives.
class LiveThread {
 public:
  explicit LiveThread(std::string name);
  ~LiveThread();
  LiveThread(const LiveThread&) = delete;
  LiveThread& operator=(const LiveThread&) = delete;

 private:
  unsigned long long id_;
};
}  // namespace detail

}  // namespace kestrival::sync
