#include "kestrival/base/sync/parker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace kestrival::sync {
namespace {

struct ThreadWakeup {
  int fd = -1;
  ~ThreadWakeup() {
    if (fd >= 0) ::close(fd);
  }
};

thread_local ThreadWakeup thread_wakeup;

}  // namespace

Result<int, std::error_code> thread_wakeup_fd() {
  if (thread_wakeup.fd < 0) {
    thread_wakeup.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (thread_wakeup.fd < 0) return fail(std::error_code(errno, std::generic_category()));
  }
  return thread_wakeup.fd;
}

Result<ThreadWakeupFd, std::error_code> ThreadWakeupFd::make() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  return ThreadWakeupFd(fd);
}

ThreadWakeupFd::~ThreadWakeupFd() {
  if (fd_ >= 0) ::close(fd_);
}

void ThreadWakeupFd::take_as_thread_wakeup() && {
  if (thread_wakeup.fd < 0) thread_wakeup.fd = std::exchange(fd_, -1);
}

Parker::Parker(std::vector<pollfd> fds, int wakeup_fd)
    : event_fd_(wakeup_fd), fds_(std::move(fds)) {}

Parker::~Parker() {
  // The descriptor outlives this wait: a wake-up not yet read would cut the thread's next wait
  // short. Nobody can unpark any more (every registration is gone), so this read is the last.
  if (event_fd_ >= 0 && notified_.load()) clear();
}

void Parker::unpark() {
  notified_.store(true);
  if (event_fd_ >= 0) {
    const std::uint64_t one = 1;
    // A full counter already means "woken"; nothing else can fail on a valid eventfd.
    [[maybe_unused]] auto written = ::write(event_fd_, &one, sizeof one);
    return;
  }
  std::lock_guard lock(mutex_);
  cv_.notify_one();
}

void Parker::clear() {
  if (event_fd_ >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(event_fd_, &count, sizeof count);
    // After the read: an unpark racing with it leaves at worst a counter that wakes the next
    // park early, never a flag that says "woken" over a park that blocks.
    notified_.store(false);
    return;
  }
  std::lock_guard lock(mutex_);
  notified_.store(false);
}

bool Parker::woken() const {
  if (notified_.load()) return true;
  if (fds_.empty()) return false;
  std::vector<pollfd> polled = fds_;
  return ::poll(polled.data(), polled.size(), 0) > 0;
}

void Parker::park() {
  if (event_fd_ >= 0) return poll_fds(-1);
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return notified_.load(); });
}

void Parker::park_until(std::chrono::steady_clock::time_point deadline) {
  if (event_fd_ >= 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return;
    // Round up so a wake-up never comes before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return poll_fds(ms > 0x7fffffff ? -1 : static_cast<int>(ms));
  }
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return notified_.load(); });
}

void Parker::poll_fds(int timeout_ms) {
  std::vector<pollfd> polled;
  polled.reserve(fds_.size() + 1);
  polled.push_back({event_fd_, POLLIN, 0});
  polled.insert(polled.end(), fds_.begin(), fds_.end());
  // EINTR and the like just return early; the caller re-checks.
  ::poll(polled.data(), polled.size(), timeout_ms);
}

}  // namespace kestrival::sync
