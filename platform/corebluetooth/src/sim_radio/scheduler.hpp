// The radio thread: jobs run one at a time at their due time on a Clock, in (due time, call)
// order. Each job carries a tag (the device it belongs to) so a device's jobs can be dropped
// together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/parker.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::platform::corebluetooth::detail {

class Scheduler {
 public:
  using Job = sync::UniqueFunction<void()>;

  [[nodiscard]] static Result<std::unique_ptr<Scheduler>, std::error_code> start(sync::Clock& clock,
                                                                                 std::string name);
  // Drops the jobs still queued and ends the thread (waits for it, except on the thread itself).
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Returns the job's number (never 0; 0 when the scheduler is stopping).
  std::uint64_t post_at(sync::Clock::time_point at, std::uint64_t tag, Job job);
  std::uint64_t post(std::uint64_t tag, Job job) {
    return post_at(clock_.now(), tag, std::move(job));
  }
  // True when the job had not started and now never will.
  bool cancel(std::uint64_t id);
  // Drops every queued job of `tag`; off the radio thread also waits for one that runs.
  void cancel_tag(std::uint64_t tag);

  bool is_current() const;
  // Nothing due at the clock's current time and no job running.
  bool idle_now() const;
  sync::Clock& clock() const { return clock_; }

 private:
  struct Entry {
    std::uint64_t id;
    std::uint64_t tag;
    Job job;
  };
  using Key = std::pair<sync::Clock::time_point, std::uint64_t>;
  // Shared with the thread's body, which may outlive the scheduler (see the destructor).
  struct Core {
    std::mutex mutex;
    std::condition_variable job_done;
    std::map<Key, Entry> jobs;
    std::uint64_t next_id = 1;
    bool stopped = false;
    std::optional<std::uint64_t> running_tag;
    std::thread::id thread;
    sync::Parker parker;
  };

  Scheduler(sync::Clock& clock, std::shared_ptr<Core> core)
      : clock_(clock), core_(std::move(core)) {}
  static void run(sync::Clock& clock, Core& core);

  sync::Clock& clock_;
  std::shared_ptr<Core> core_;
  std::optional<sync::Task> thread_;
};

}  // namespace kestrival::platform::corebluetooth::detail
