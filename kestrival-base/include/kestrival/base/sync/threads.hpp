// The live-thread registry: every thread this module starts (tasks, blocking pool workers, timer
// and ticker threads), and any other that holds a LiveThreadListing, is listed with its name from
// just before it starts until the end of its function. Tests use it to check that nothing was
// left running.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kestrival::sync {

// Names of the live threads, in start order. Any thread.
std::vector<std::string> live_threads();

// Blocks (in real time, at most `limit`) until no registered thread is live; true when none is.
bool wait_no_live_threads(std::chrono::milliseconds limit);

// Lists a thread under `name` from construction to destruction. The starting thread creates it
// (so the thread is listed before its start returns) and moves it into the thread's function.
class LiveThreadListing {
 public:
  explicit LiveThreadListing(std::string name);
  LiveThreadListing(LiveThreadListing&& other) noexcept;
  LiveThreadListing& operator=(LiveThreadListing&&) = delete;
  ~LiveThreadListing();

 private:
  unsigned long long id_;
  bool listed_ = true;
};

}  // namespace kestrival::sync
