// select: wait for the first of several sources to be ready.
//
//   switch (sync::select(ctx, reply_rx, events_rx, sync::Deadline{limit}, sync::Readable{fd})
//               .value_or(kTimedOut)) { case 0: ...; case 1: ...; }
//
// Sources: any receiver (mpsc, bounded, oneshot, broadcast, watch) — ready when its next
// receive would not block (a value, a close, a lag) —, a Deadline — ready once passed on ctx's
// clock —, Readable{fd} — ready when the descriptor is readable, hung up or in error — and
// Writable{fd} — ready when a write would not block, or the descriptor is in error. Returns
// the index (in argument order) of a ready source, std::nullopt once ctx's deadline passes first;
// throws Cancelled when ctx is stopped. select only reports: the caller then receives (recv with
// the same ctx returns at once) or reads.
//
// With a descriptor among the sources the wait is a poll() woken through the thread's wake-up
// eventfd (thread_wakeup_fd), and the result is a Result<std::size_t, SelectError> instead: the
// deadline gives SelectError::Kind::TimedOut, and a thread that has no wake-up descriptor yet
// while the process is out of them gets NoWakeup, an ordinary error for the caller to handle.
//
// When several sources are ready, the one examined first wins; each call starts examining at a
// source drawn at random, so a busy source cannot starve the others, however the caller's loop
// interleaves its selects.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/detail/select_source.hpp"
#include "kestrival/base/sync/errors.hpp"

namespace kestrival::sync {

struct Deadline {
  Clock::time_point at;
};

struct Readable {
  int fd;
};

struct Writable {
  int fd;
};

namespace detail {

inline SelectSource to_source(const Deadline& d) {
  SelectSource s{SelectSource::Kind::Deadline};
  s.deadline = d.at;
  return s;
}

inline SelectSource to_source(const Readable& r) {
  SelectSource s{SelectSource::Kind::Readable};
  s.fd = r.fd;
  return s;
}

inline SelectSource to_source(const Writable& w) {
  SelectSource s{SelectSource::Kind::Writable};
  s.fd = w.fd;
  return s;
}

template <class R>
SelectSource to_source(const R& receiver) {
  return SelectAccess::source(receiver);
}

template <class S>
inline constexpr bool is_descriptor_v = std::is_same_v<S, Readable> || std::is_same_v<S, Writable>;

Result<std::size_t, SelectError> select_sources(const Context& ctx,
                                                std::span<const SelectSource> sources);

}  // namespace detail

template <class... Sources>
auto select(const Context& ctx, const Sources&... sources) {
  const std::array<detail::SelectSource, sizeof...(Sources)> all{detail::to_source(sources)...};
  if constexpr ((detail::is_descriptor_v<Sources> || ...)) {
    return detail::select_sources(ctx, all);
  } else {
    // Without descriptors only the deadline can end it without an index.
    auto picked = detail::select_sources(ctx, all);
    return picked ? std::optional<std::size_t>(*picked) : std::nullopt;
  }
}

}  // namespace kestrival::sync
