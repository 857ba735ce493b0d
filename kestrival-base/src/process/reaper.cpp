// The background reaper: children whose handle went without a completed wait end up here, so
// that none stays a zombie. One thread, started on first use, never stopped; its state is never
// destroyed, so it may outlive static destructors.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "process/internal.hpp"

namespace kestrival::process::detail {

namespace {

class Reaper {
 public:
  Reaper() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    std::thread([this] { run(); }).detach();
  }

  void add(int pidfd) {
    {
      std::lock_guard lock(mutex_);
      pidfds_.push_back(pidfd);
    }
    std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }

 private:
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

  int wake_fd_;
  std::mutex mutex_;
  std::vector<int> pidfds_;
};

}  // namespace

void hand_to_reaper(int pidfd) {
  static Reaper* const reaper = new Reaper();
  reaper->add(pidfd);
}

}  // namespace kestrival::process::detail
