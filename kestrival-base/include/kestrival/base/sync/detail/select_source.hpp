// How select() sees one source: a receiver's readiness and wake-up list, a deadline, or an fd.
#pragma once

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/parker.hpp"

namespace kestrival::sync::detail {

struct SelectSource {
  enum class Kind { Receiver, Deadline, Readable };
  Kind kind;
  const void* receiver = nullptr;
  bool (*ready)(const void* receiver) = nullptr;  // locks the channel itself
  void (*add)(const void* receiver, Parker& parker) = nullptr;
  void (*remove)(const void* receiver, Parker& parker) = nullptr;
  Clock::time_point deadline = Clock::never();
  int fd = -1;
};

// Receivers befriend this to offer their private select_ready / select_add / select_remove.
struct SelectAccess {
  template <class R>
  static SelectSource source(const R& receiver) {
    SelectSource s{SelectSource::Kind::Receiver};
    s.receiver = &receiver;
    s.ready = [](const void* r) { return static_cast<const R*>(r)->select_ready(); };
    s.add = [](const void* r, Parker& p) { static_cast<const R*>(r)->select_add(p); };
    s.remove = [](const void* r, Parker& p) { static_cast<const R*>(r)->select_remove(p); };
    return s;
  }
};

}  // namespace kestrival::sync::detail
