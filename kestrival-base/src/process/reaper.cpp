// The background reaper: children whose handle went without a completed wait end up here, so
// that none stays a zombie. One thread, started on first use, never stopped; its state is never
// destroyed, so it may outlive static destructors. A thread (or its wake-up descriptor) that
// cannot be had is tried again at the next hand-over.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "kestrival/base/sync/thread_start.hpp"
#include "process/internal.hpp"

namespace kestrival::process::detail {

namespace {

class Reaper {
 public:
  bool add(int pidfd) {
    {
      std::lock_guard lock(mutex_);
      if (!running_ && !start_locked()) return false;
      pidfds_.push_back(pidfd);
    }
    std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
    return true;
  }

 private:
  bool start_locked() {
    if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    auto thread = sync::start_thread("kestrival-reap", [this] { run(); });
    if (!thread) return false;
    thread->detach();
    running_ = true;
    return true;
  }

  [[noreturn]] void run() {
    std::vector<pollfd> polled;
    for (;;) {
      polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        for (int fd : pidfds_)
          polled.push_back(pollfd{fd, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR
      std::uint64_t count = 0;
      (void)::read(wake_fd_, &count, sizeof count);
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents != 0 && reaped(polled[i].fd)) forget(polled[i].fd);
      }
    }
  }

  // True once the child behind `pidfd` is gone: reaped now, or already by someone else.
  static bool reaped(int pidfd) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                 WEXITED | WNOHANG) != 0) {
      return errno != EINTR;
    }
    return info.si_pid != 0;
  }

  void forget(int pidfd) {
    std::lock_guard lock(mutex_);
    std::erase(pidfds_, pidfd);
    ::close(pidfd);
  }

  std::mutex mutex_;
  int wake_fd_ = -1;      // set once, before the thread starts
  bool running_ = false;  // the thread has started
  std::vector<int> pidfds_;
};

}  // namespace

bool hand_to_reaper(int pidfd) {
  static Reaper* const reaper = new Reaper();
  return reaper->add(pidfd);
}

}  // namespace kestrival::process::detail
