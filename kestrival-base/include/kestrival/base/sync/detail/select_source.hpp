// How select() sees one source: a receiver's readiness and wake-up list, a deadline, or an fd.
// A moved-from receiver is a closed one: always ready, with nothing to register with.
#pragma once

#include <mutex>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/parker.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync::detail {

struct SelectSource {
  enum class Kind { Receiver, Deadline, Readable, Writable };
  Kind kind;
  const void* receiver = nullptr;
  bool (*ready)(const void* receiver) = nullptr;  // locks the channel itself
  void (*add)(const void* receiver, Parker& parker) = nullptr;
  void (*remove)(const void* receiver, Parker& parker) = nullptr;
  Clock::time_point deadline = Clock::never();
  int fd = -1;
};

// Where a receiver's readiness is kept: the mutex guarding its channel's state and the list of
// parkers woken when that state changes.
struct WaitPoint {
  std::mutex& mutex;
  WakerList& wakers;
};

// Receivers befriend this to offer their private wait_point() and ready_locked() (called with
// the wait point's mutex held) and their channel pointer `core_` (null once moved from).
struct SelectAccess {
  template <class R>
  static SelectSource source(const R& receiver) {
    SelectSource s{SelectSource::Kind::Receiver};
    s.receiver = &receiver;
    s.ready = [](const void* r) {
      const R& rx = *static_cast<const R*>(r);
      if (!rx.core_) return true;
      std::lock_guard lock(rx.wait_point().mutex);
      return rx.ready_locked();
    };
    s.add = [](const void* r, Parker& p) {
      const R& rx = *static_cast<const R*>(r);
      if (!rx.core_) return;
      const WaitPoint point = rx.wait_point();
      std::lock_guard lock(point.mutex);
      point.wakers.add(p);
    };
    s.remove = [](const void* r, Parker& p) {
      const R& rx = *static_cast<const R*>(r);
      if (!rx.core_) return;
      const WaitPoint point = rx.wait_point();
      std::lock_guard lock(point.mutex);
      point.wakers.remove(p);
    };
    return s;
  }
};

}  // namespace kestrival::sync::detail
