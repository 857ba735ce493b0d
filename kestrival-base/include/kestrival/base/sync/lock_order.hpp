// Lock discipline, checked in builds with KESTRIVAL_DEBUG_CHECKS (an abort with a message on
// standard error when broken; without the macro the checks compile to nothing):
//
// 1. No sync wait while a state lock is held. State locks (StateLock) are held briefly and never
//    across a wait; every blocking wait of this module asserts the calling thread holds none.
// 2. Ranked locks are taken in rank order. Each thread keeps the ranks it holds; taking a lock
//    that must come before one already held, or a second lock of a rank already held, aborts.
//    Ranks with no order between them may be held in either order. The order:
//        firmware update -> OTA -> connection -> state
//        configuration -> HID monitor or connection -> state
//        worker slot -> probe
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace kestrival::sync {

enum class LockRank {
  FirmwareUpdate,
  Ota,
  Configuration,
  HidMonitor,
  Connection,
  State,
  WorkerSlot,
  Probe,
};

std::string_view display(LockRank rank);
// True when a thread holding `first` may take `second` (the order above, transitively).
bool ranked_before(LockRank first, LockRank second);

namespace debug {

// Aborts when the calling thread holds a state lock. Every blocking wait calls it.
void check_wait_allowed();

// Rank bookkeeping of the calling thread. acquire() checks the order (aborting on a violation)
// and records the rank; the token is released when the returned handle is reset, from any
// thread (an OpLock guard may be released elsewhere). A held rank whose handle is gone no
// longer counts.
using RankHold = std::shared_ptr<const void>;
[[nodiscard]] RankHold acquire_rank(LockRank rank);
// The same check and record for locks released on the taking thread (mutexes): cheaper.
void push_rank(LockRank rank);
void pop_rank(LockRank rank);

}  // namespace debug

// A std::mutex with a rank (BasicLockable; use std::lock_guard / std::unique_lock).
// Must be unlocked on the thread that locked it.
class RankedMutex {
 public:
  explicit RankedMutex(LockRank rank) : rank_(rank) {}
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  LockRank rank_;
};

// The state lock: a std::shared_mutex (SharedLockable; use std::shared_lock / std::unique_lock)
// held briefly and never across a sync wait. It carries the State rank by default.
class StateLock {
 public:
  explicit StateLock(LockRank rank = LockRank::State) : rank_(rank) {}
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  std::shared_mutex mutex_;
  LockRank rank_;
};

}  // namespace kestrival::sync
