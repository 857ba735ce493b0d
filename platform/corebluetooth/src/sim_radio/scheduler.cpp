/*
 * Runs queued jobs on one thread, taking the earliest from a map sorted by due time and job
 * number. Posting inserts under the lock and then unparks the thread, which looks at the queue
 * again. Jobs run with the lock released, so they may post or cancel themselves; `running_tag` and
 * `job_done` let other threads wait for the one in progress.
 */
#include "sim_radio/scheduler.hpp"

#include <vector>

namespace kestrival::platform::corebluetooth::detail {

Result<std::unique_ptr<Scheduler>, std::error_code> Scheduler::start(sync::Clock& clock,
                                                                     std::string name) {
  auto core = std::make_shared<Core>();
  std::unique_ptr<Scheduler> scheduler(new Scheduler(clock, core));
  auto task = sync::Task::spawn(std::move(name), sync::Context(sync::system_clock()),
                                [&clock, core](const sync::Context&) { run(clock, *core); });
  // On failure `thread_` is still empty, so the destructor returns without joining.
  if (!task) return fail(task.error());
  scheduler->thread_.emplace(std::move(*task));
  return scheduler;
}

// Parks on the clock only while something is scheduled, so an idle radio is no waiter of a
// ManualClock.
void Scheduler::run(sync::Clock& clock, Core& core) {
  std::unique_lock lock(core.mutex);
  core.thread = std::this_thread::get_id();
  while (!core.stopped) {
    if (!core.jobs.empty() && core.jobs.begin()->first.first <= clock.now()) {
      auto node = core.jobs.extract(core.jobs.begin());
      core.running_tag = node.mapped().tag;
      lock.unlock();
      node.mapped().job();
      node = {};  // what the job held goes before it counts as done
      lock.lock();
      core.running_tag.reset();
      core.job_done.notify_all();
      continue;
    }
    const auto due = core.jobs.empty() ? sync::Clock::never() : core.jobs.begin()->first.first;
    lock.unlock();
    if (due == sync::Clock::never()) {
      core.parker.park();
    } else {
      clock.park_until(core.parker, due);
    }
    // Clearing must come before the queue is checked again: a post inserts its job before it
    // unparks, so a wake-up erased here belongs to a job the next pass sees.
    core.parker.clear();
    lock.lock();
  }
}

Scheduler::~Scheduler() {
  std::map<Key, Entry> dropped;  // destroyed after the lock is released
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    dropped.swap(core_->jobs);
  }
  core_->parker.unpark();
  if (!thread_) return;
  if (is_current()) {
    thread_->detach();  // the loop sees `stopped` once the running job returns
    return;
  }
  thread_->join(sync::Context(sync::system_clock()));
}

std::uint64_t Scheduler::post_at(sync::Clock::time_point at, std::uint64_t tag, Job job) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopped) return 0;
    id = core_->next_id++;
    // The number breaks ties: jobs 3 and 4 due at the same instant run in that order, and no two
    // keys collide.
    core_->jobs.emplace(Key{at, id}, Entry{id, tag, std::move(job)});
  }
  core_->parker.unpark();
  return id;
}

bool Scheduler::cancel(std::uint64_t id) {
  Job dropped;  // destroyed after the lock is released
  std::lock_guard lock(core_->mutex);
  // The map is sorted by time, so finding a number takes a linear scan. A job that has started was
  // already extracted, so it is not found and the result is false.
  for (auto it = core_->jobs.begin(); it != core_->jobs.end(); ++it) {
    if (it->second.id != id) continue;
    dropped = std::move(it->second.job);
    core_->jobs.erase(it);
    return true;
  }
  return false;
}

void Scheduler::cancel_tag(std::uint64_t tag) {
  std::vector<Job> dropped;  // destroyed after the lock is released
  std::unique_lock lock(core_->mutex);
  for (auto it = core_->jobs.begin(); it != core_->jobs.end();) {
    if (it->second.tag != tag) {
      ++it;
      continue;
    }
    dropped.push_back(std::move(it->second.job));
    it = core_->jobs.erase(it);
  }
  // On the radio thread the running job is the caller itself, and waiting for it would never end.
  if (core_->thread == std::this_thread::get_id()) return;
  core_->job_done.wait(lock, [&] { return core_->running_tag != tag; });
}

bool Scheduler::is_current() const {
  std::lock_guard lock(core_->mutex);
  return core_->thread == std::this_thread::get_id();
}

bool Scheduler::idle_now() const {
  std::lock_guard lock(core_->mutex);
  if (core_->running_tag) return false;
  return core_->jobs.empty() || core_->jobs.begin()->first.first > clock_.now();
}

}  // namespace kestrival::platform::corebluetooth::detail
