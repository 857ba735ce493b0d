// A per-process cap on open file descriptors, so that a test can run the process out of them.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace kestrival::testkit {

// While it lives, the process can open at most `free_slots` more descriptors (the soft limit
// sits that far above the lowest free descriptor number); descriptors already open stay usable.
// It holds for every thread of the process, so keep it to the calls that must fail.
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

}  // namespace kestrival::testkit
