/*
 * With KESTRIVAL_DEBUG_CHECKS defined, verifies that a thread takes ranked locks in the permitted
 * order and does not start a wait while it holds a state lock. Each thread keeps its own list of
 * held ranks. The lock wrappers push their rank before blocking on the mutex and pop it after
 * releasing, so a wrong order aborts with a message instead of deadlocking. Without the macro the
 * checks are empty and just the locking remains.
 */
#include "kestrival/base/sync/lock_order.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kestrival::sync {

std::string_view display(LockRank rank) {
  switch (rank) {
    case LockRank::FirmwareUpdate:
      return "firmware update";
    case LockRank::Ota:
      return "OTA";
    case LockRank::Configuration:
      return "configuration";
    case LockRank::HidMonitor:
      return "HID monitor";
    case LockRank::Connection:
      return "connection";
    case LockRank::State:
      return "state";
    case LockRank::WorkerSlot:
      return "worker slot";
    case LockRank::Probe:
      return "probe";
  }
  std::abort();
}

namespace {

// In each pair the first rank may be held while the second is taken, not the reverse. The pairs
// must form no cycle, or ranked_before() could recurse without end. Ranks with no path between
// them, such as WorkerSlot and State, may be taken in either order.
constexpr std::pair<LockRank, LockRank> kDirectOrder[] = {
    {LockRank::FirmwareUpdate, LockRank::Ota},
    {LockRank::Ota, LockRank::Connection},
    {LockRank::Connection, LockRank::State},
    {LockRank::Configuration, LockRank::HidMonitor},
    {LockRank::Configuration, LockRank::Connection},
    {LockRank::HidMonitor, LockRank::State},
    {LockRank::WorkerSlot, LockRank::Probe},
};

}  // namespace

// Follows the pairs depth first: FirmwareUpdate comes before State by way of Ota and Connection,
// although no pair says so directly. A rank is not before itself, so two different locks of the
// same rank may be held together.
bool ranked_before(LockRank first, LockRank second) {
  for (const auto& [from, to] : kDirectOrder) {
    if (from == first && (to == second || ranked_before(to, second))) return true;
  }
  return false;
}

#ifdef KESTRIVAL_DEBUG_CHECKS
namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "kestrival::sync lock check failed: %s%.*s\n", what,
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

struct Held {
  LockRank rank;
  const void* lock;
  bool tracked;  // released through `token` (possibly on another thread)
  // Expires when the hold returned by acquire_rank() is gone; the entry itself stays until this
  // thread's next order check.
  std::weak_ptr<const void> token;
};

struct ThreadLocks {
  // A count, not a flag: after one of two state locks is released, waiting must still be refused.
  int state_locks = 0;
  std::vector<Held> ranks;
};

thread_local ThreadLocks t_locks;

std::string described(LockRank rank) {
  return std::string(display(rank));
}

void check_order(LockRank rank, const void* lock, bool blocking) {
  auto& held = t_locks.ranks;
  // Tracked entries are swept here because a hold dropped on another thread cannot reach this
  // thread's list.
  std::erase_if(held, [](const Held& h) { return h.tracked && h.token.expired(); });
  for (const Held& h : held) {
    // A non-blocking attempt on a lock already held simply fails, so only a blocking one would
    // hang and is reported.
    if (blocking && h.lock == lock) {
      fail("lock taken again by its holder: ", described(rank));
    }
    // Compared with every held lock, not just the newest. Taking Ota while holding State aborts,
    // since Ota ranks before State.
    if (ranked_before(rank, h.rank)) {
      fail("lock taken out of rank order: ",
           described(rank) + " while holding " + described(h.rank));
    }
  }
}

}  // namespace

namespace debug {

void check_wait_allowed() {
  if (t_locks.state_locks > 0) fail("sync wait while a state lock is held", "");
}

RankHold acquire_rank(LockRank rank, const void* lock, bool blocking) {
  check_order(rank, lock, blocking);
  auto token = std::make_shared<const int>(0);
  t_locks.ranks.push_back({rank, lock, true, token});
  return token;
}

void push_rank(LockRank rank, const void* lock) {
  check_order(rank, lock, true);
  t_locks.ranks.push_back({rank, lock, false, {}});
}

void pop_rank(const void* lock) {
  auto& held = t_locks.ranks;
  // Searched from the newest entry, but locks may be released in any order. If nothing matches,
  // the list stays as it is.
  auto it = std::find_if(held.rbegin(), held.rend(),
                         [&](const Held& h) { return !h.tracked && h.lock == lock; });
  // Turns the reverse iterator into a forward one to the same element, as erase() needs.
  if (it != held.rend()) held.erase(std::next(it).base());
}

}  // namespace debug

namespace {
void enter_state_lock() {
  ++t_locks.state_locks;
}
void leave_state_lock() {
  --t_locks.state_locks;
}
}  // namespace

#else

namespace debug {
void check_wait_allowed() {}
RankHold acquire_rank(LockRank, const void*, bool) {
  return {};
}
void push_rank(LockRank, const void*) {}
void pop_rank(const void*) {}
}  // namespace debug

namespace {
void enter_state_lock() {}
void leave_state_lock() {}
}  // namespace

#endif

void RankedMutex::lock() {
  debug::push_rank(rank_, this);
  mutex_.lock();
}

void RankedMutex::unlock() {
  mutex_.unlock();
  debug::pop_rank(this);
}

void StateLock::lock() {
  debug::push_rank(rank_, this);
  mutex_.lock();
  enter_state_lock();
}

void StateLock::unlock() {
  leave_state_lock();
  mutex_.unlock();
  debug::pop_rank(this);
}

void StateLock::lock_shared() {
  // Shared takes are checked as blocking ones, so a second shared lock by the same thread is
  // reported too: it could block behind a waiting writer.
  debug::push_rank(rank_, this);
  mutex_.lock_shared();
  enter_state_lock();
}

void StateLock::unlock_shared() {
  leave_state_lock();
  mutex_.unlock_shared();
  debug::pop_rank(this);
}

}  // namespace kestrival::sync
