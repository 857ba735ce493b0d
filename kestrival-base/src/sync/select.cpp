/*
 * Waits until one of several sources is ready and returns its index. A single parker is registered
 * with the context's stop and with each receiver, and also watches the descriptors, so whichever
 * event comes first ends the same park. Each pass checks the sources, then the context's deadline,
 * then parks and clears the parker. What woke the thread is not recorded; the next pass finds out
 * by asking the sources again.
 */
#include "kestrival/base/sync/select.hpp"

#include <poll.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/lock_order.hpp"

namespace kestrival::sync::detail {
namespace {

using Kind = SelectSource::Kind;

// Hang-up and error count as ready, since a read would then return at once instead of blocking.
// poll() reports these flags even when they are not asked for.
constexpr short kReadEvents = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWriteEvents = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

bool fd_ready(int fd, short asked, short accepted) {
  pollfd p{fd, asked, 0};
  // The zero timeout makes this a question, not a wait; a failed poll() counts as not ready.
  return ::poll(&p, 1, 0) > 0 && (p.revents & accepted) != 0;
}

bool source_ready(const SelectSource& s, Clock& clock) {
  switch (s.kind) {
    case Kind::Receiver:
      return s.ready(s.receiver);
    case Kind::Deadline:
      return clock.now() >= s.deadline;
    case Kind::Readable:
      return fd_ready(s.fd, POLLIN, kReadEvents);
    case Kind::Writable:
      return fd_ready(s.fd, POLLOUT, kWriteEvents);
  }
  return false;
}

// Keeps the parker on every receiver's wake-up list for the whole select. Should a registration
// fail (no memory for the list), the ones already made are undone before the failure leaves, so
// no channel is left pointing at a parker that is about to die.
class Registrations {
 public:
  Registrations(std::span<const SelectSource> sources, Parker& parker)
      : sources_(sources), parker_(parker) {
    // The destructor does not run when the constructor throws, so the undoing has to happen here.
    try {
      // added_ moves on only after add() has returned. If the third source throws, added_ is 2 and
      // just the first two are undone.
      for (; added_ < sources_.size(); ++added_) {
        const auto& s = sources_[added_];
        if (s.kind == Kind::Receiver) s.add(s.receiver, parker_);
      }
    } catch (...) {
      remove_added();
      throw;
    }
  }
  ~Registrations() { remove_added(); }
  Registrations(const Registrations&) = delete;
  Registrations& operator=(const Registrations&) = delete;

 private:
  void remove_added() {
    for (std::size_t i = 0; i < added_; ++i) {
      const auto& s = sources_[i];
      if (s.kind == Kind::Receiver) s.remove(s.receiver, parker_);
    }
  }

  std::span<const SelectSource> sources_;
  Parker& parker_;
  std::size_t added_ = 0;
};

std::vector<pollfd> watched_fds(std::span<const SelectSource> sources) {
  std::vector<pollfd> fds;
  for (const auto& s : sources) {
    if (s.kind == Kind::Readable) fds.push_back({s.fd, POLLIN, 0});
    if (s.kind == Kind::Writable) fds.push_back({s.fd, POLLOUT, 0});
  }
  return fds;
}

Clock::time_point earliest_deadline(const Context& ctx, std::span<const SelectSource> sources) {
  Clock::time_point earliest = ctx.deadline();
  for (const auto& s : sources) {
    if (s.kind == Kind::Deadline) earliest = std::min(earliest, s.deadline);
  }
  return earliest;
}

// A fresh draw per call: a counter per thread would hand two selects that alternate in one loop
// the same start every time.
std::size_t random_start(std::size_t count) {
  // The upper bound is inclusive, hence count - 1; count must not be zero, which the caller rules
  // out.
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

}  // namespace

Result<std::size_t, SelectError> select_sources(const Context& ctx,
                                                std::span<const SelectSource> sources) {
  debug::check_wait_allowed();
  ctx.throw_if_stopped();
  std::vector<pollfd> fds = watched_fds(sources);
  std::optional<Parker> parker;
  // Without descriptors the parker can sleep on its condition variable. With them it needs the
  // thread's eventfd, so that one poll() covers both the descriptors and an unpark; creating that
  // eventfd can fail.
  if (fds.empty()) {
    parker.emplace();
  } else {
    auto wakeup = thread_wakeup_fd();
    if (!wakeup) return fail(SelectError{SelectError::Kind::NoWakeup, wakeup.error()});
    parker.emplace(std::move(fds), *wakeup);
  }
  // Both registrations come before the first check, so a receiver that becomes ready between check
  // and park still leaves the parker notified. Declared after the parker, they are also undone
  // before it is destroyed.
  Context::StopRegistration on_stop(ctx, *parker);
  Registrations registrations(sources, *parker);
  Clock& clock = ctx.clock();
  // A random start keeps a busy source early in the list from starving later ones. With three
  // sources and first = 2, the order is 2, 0, 1.
  const std::size_t first = sources.empty() ? 0 : random_start(sources.size());
  const Clock::time_point wake_at = earliest_deadline(ctx, sources);

  for (;;) {
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const std::size_t i = (first + k) % sources.size();
      if (source_ready(sources[i], clock)) return i;
    }
    // Tested after the sources, so one that is ready at the deadline wins over the timeout.
    if (clock.now() >= ctx.deadline()) return fail(SelectError{SelectError::Kind::TimedOut});
    clock.park_until(*parker, wake_at);
    // Cleared before the sources are checked again. Clearing after the check could wipe out a
    // wake-up that arrived in between, and the next park would miss it.
    parker->clear();
    ctx.throw_if_stopped();
  }
}

}  // namespace kestrival::sync::detail
