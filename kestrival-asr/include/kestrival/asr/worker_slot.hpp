// The worker slot: at most one running recognition worker, behind a lock that serves waiters in
// arrival order. Whoever holds the lock owns the child's pipes for one whole exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::asr {

// One running worker.
struct WorkerProc {
  process::Child child;  // destroying it kills the process
  process::Pipe stdin_pipe;
  process::LineReader stdout_lines;
  std::filesystem::path model_dir;  // what it was started with
  std::filesystem::path python;
  sync::Clock::time_point last_used;  // the ready line, then the last reply line
  std::size_t threads = 0;
};

class WorkerSlot {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    std::optional<WorkerProc>& worker() { return slot_->worker_; }

   private:
    friend class WorkerSlot;
    Guard(WorkerSlot& slot, sync::debug::RankHold rank) : slot_(&slot), rank_(std::move(rank)) {}
    WorkerSlot* slot_;
    sync::debug::RankHold rank_;
  };

  WorkerSlot() = default;
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;

  // Waits in line; none when ctx's deadline passes first; throws sync::Cancelled when stopped.
  [[nodiscard]] std::optional<Guard> lock(const sync::Context& ctx);
  // None while the slot is held or others wait for it.
  [[nodiscard]] std::optional<Guard> try_lock();

 private:
  void release();

  std::mutex mutex_;
  sync::detail::WakerList wakers_;
  std::deque<std::uint64_t> queue_;  // tickets of the waiters, in arrival order
  std::uint64_t next_ticket_ = 0;
  bool held_ = false;
  std::optional<WorkerProc> worker_;
};

}  // namespace kestrival::asr
