// OpLock: an operation lock, held across waits for the length of an operation (an upload, a
// connection attempt), unlike a state lock.
//
//   if (auto guard = lock.try_lock()) { ... }       // std::nullopt when held
//   auto guard = lock.lock(ctx);                    // std::nullopt at ctx's deadline
//
// lock(ctx) throws Cancelled when ctx is stopped. The guard is movable and may be released
// (reset() or destruction) on any thread; it keeps the lock's state alive, so it may even
// outlive the OpLock. A ranked OpLock takes part in the lock-order check (lock_order.hpp) of the
// thread that takes it; a guard moved to another thread still counts for that thread until it
// is released. Waiters are served in no particular order.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync {

class OpLock {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { reset(); }
    // Releases the lock now; later calls do nothing.
    void reset();

   private:
    friend class OpLock;
    struct State;
    Guard(std::shared_ptr<State> state, debug::RankHold rank);
    std::shared_ptr<State> state_;
    debug::RankHold rank_;
  };

  OpLock();
  explicit OpLock(LockRank rank);

  [[nodiscard]] std::optional<Guard> try_lock();
  [[nodiscard]] std::optional<Guard> lock(const Context& ctx);
  bool is_locked() const;

 private:
  debug::RankHold check_rank(bool blocking) const;

  std::shared_ptr<Guard::State> state_;
  std::optional<LockRank> rank_;
};

}  // namespace kestrival::sync
