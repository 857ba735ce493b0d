// Lock discipline, checked where lock_order.cpp is built with KESTRIVAL_DEBUG_CHECKS: in every
// test binary, and in the programs when the CMake option of that name is on (an abort with a
// message on standard error when broken; without the macro the checks compile to nothing):
//
// 1. No sync wait while a state lock is held. State locks (StateLock) are held briefly and never
//    across a wait; every blocking wait of this module asserts the calling thread holds none.
// 2. Ranked locks are taken in rank order. Each thread keeps the ranked locks it holds; taking a
//    lock whose rank must come before the rank of one already held aborts, and so does blocking
//    on a lock the thread already holds (it would wait for itself). Ranks with no order between
//    them, and two locks of one rank, may be held in either order. The order:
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

// Rank bookkeeping of the calling thread for the lock object `lock`. acquire_rank() checks the
// order (aborting on a violation; `blocking` also checks that the thread does not hold `lock`)
// and records the rank until the returned handle is reset, which may happen on any thread (an
// OpLock guard may be released elsewhere): a hold whose handle is gone no longer counts.
using RankHold = std::shared_ptr<const void>;
[[nodiscard]] RankHold acquire_rank(LockRank rank, const void* lock, bool blocking);
// The same check and record for blocking locks released on the taking thread (mutexes).
void push_rank(LockRank rank, const void* lock);
void pop_rank(const void* lock);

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
