// A per-process cap on open file descriptors, so that a test can run the process out of them.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrival::testkit {

// While it lives, the process can open at most `free_slots` more descriptors (the soft limit
// sits that far above the lowest free descriptor number); descriptors already open stay usable.
// It holds for every thread of the process, so keep it to the calls that must fail: other
// threads' work fails too, and so does the undefined-behaviour sanitizer's first check of an
// object's type, which opens a pipe (a false report then).
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t free_slots) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(0);
    if (lowest_free >= 0) ::close(lowest_free);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free < 0 ? 0 : lowest_free) + free_slots;
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// How many descriptors the process has open now (the listing's own one among them), so that a
// test can wait for connections its servers are still closing before it sets a limit.
inline std::size_t open_descriptors() {
  std::error_code ec;
  const std::filesystem::directory_iterator listing("/proc/self/fd", ec);
  return ec ? 0 : static_cast<std::size_t>(std::distance(begin(listing), end(listing)));
}

// Whether a thread of this process named `name` waits in accept(). Such a thread holds the
// descriptor of the connection it will take already (the system reserves it before the wait),
// so an accept fails for want of one only when it is entered under a limit.
inline bool thread_waits_in_accept(std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    long number = -1;
    if (std::ifstream(task.path() / "syscall") >> number &&
        (number == SYS_accept4 || number == SYS_accept))
      return true;
  }
  return false;
}

}  // namespace kestrival::testkit
