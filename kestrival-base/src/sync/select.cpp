#include "kestrival/base/sync/select.hpp"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/lock_order.hpp"

namespace kestrival::sync::detail {
namespace {

using Kind = SelectSource::Kind;

bool fd_ready(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool source_ready(const SelectSource& s, Clock& clock) {
  switch (s.kind) {
    case Kind::Receiver:
      return s.ready(s.receiver);
    case Kind::Deadline:
      return clock.now() >= s.deadline;
    case Kind::Readable:
      return fd_ready(s.fd);
  }
  return false;
}

// Keeps the parker on every receiver's wake-up list for the whole select.
class Registrations {
 public:
  Registrations(std::span<const SelectSource> sources, Parker& parker)
      : sources_(sources), parker_(parker) {
    for (const auto& s : sources_) {
      if (s.kind == Kind::Receiver) s.add(s.receiver, parker_);
    }
  }
  ~Registrations() {
    for (const auto& s : sources_) {
      if (s.kind == Kind::Receiver) s.remove(s.receiver, parker_);
    }
  }
  Registrations(const Registrations&) = delete;
  Registrations& operator=(const Registrations&) = delete;

 private:
  std::span<const SelectSource> sources_;
  Parker& parker_;
};

std::vector<int> readable_fds(std::span<const SelectSource> sources) {
  std::vector<int> fds;
  for (const auto& s : sources) {
    if (s.kind == Kind::Readable) fds.push_back(s.fd);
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

thread_local std::size_t t_rotation = 0;

}  // namespace

std::optional<std::size_t> select_sources(const Context& ctx,
                                          std::span<const SelectSource> sources) {
  debug::check_wait_allowed();
  ctx.throw_if_stopped();
  const std::vector<int> fds = readable_fds(sources);
  std::optional<Parker> parker;
  if (fds.empty()) {
    parker.emplace();
  } else {
    parker.emplace(fds);
  }
  Context::StopRegistration on_stop(ctx, *parker);
  Registrations registrations(sources, *parker);
  Clock& clock = ctx.clock();
  const std::size_t first = sources.empty() ? 0 : t_rotation++ % sources.size();
  const Clock::time_point wake_at = earliest_deadline(ctx, sources);

  for (;;) {
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const std::size_t i = (first + k) % sources.size();
      if (source_ready(sources[i], clock)) return i;
    }
    if (clock.now() >= ctx.deadline()) return std::nullopt;
    clock.park_until(*parker, wake_at);
    parker->clear();
    ctx.throw_if_stopped();
  }
}

}  // namespace kestrival::sync::detail
