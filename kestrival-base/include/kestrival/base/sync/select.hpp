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
// throws Cancelled when ctx is stopped (and std::system_error when, with descriptors, no eventfd
// can be made). select only reports: the caller then receives (recv with
// the same ctx returns at once) or reads.
//
// When several sources are ready, the one examined first wins; each call starts examining at a
// source drawn at random, so a busy source cannot starve the others, however the caller's loop
// interleaves its selects. With descriptors the wait is a poll() woken through an eventfd.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/detail/select_source.hpp"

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

std::optional<std::size_t> select_sources(const Context& ctx,
                                          std::span<const SelectSource> sources);

}  // namespace detail

template <class... Sources>
std::optional<std::size_t> select(const Context& ctx, const Sources&... sources) {
  const std::array<detail::SelectSource, sizeof...(Sources)> all{detail::to_source(sources)...};
  return detail::select_sources(ctx, all);
}

}  // namespace kestrival::sync
