/*
 * Runs functions at their due times on one thread, which sleeps until the earliest queued entry is
 * due or a new one arrives. call_after() queues an entry and returns a Timer that shares it; the
 * thread takes due entries out under the service's mutex and runs them without it. Each entry's
 * own mutex settles the race between running and cancelling: whichever comes first takes the
 * function.
 */
#include "kestrival/base/sync/timer.hpp"

namespace kestrival::sync {

struct TimerService::Timer::Entry {
  explicit Entry(UniqueFunction<void()> f) : fn(std::move(f)) {}

  std::mutex mutex;
  bool pending = true;  // false once started or cancelled
  UniqueFunction<void()> fn;

  // Takes the function out for running; empty when it was cancelled.
  UniqueFunction<void()> take() {
    std::lock_guard lock(mutex);
    if (!pending) return {};
    pending = false;
    return std::move(fn);
  }
};

bool TimerService::Timer::cancel() {
  UniqueFunction<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(entry_->mutex);
  if (!entry_->pending) return false;
  entry_->pending = false;
  dropped = std::move(entry_->fn);
  return true;
}

TimerService::TimerService(Clock& clock, std::shared_ptr<WorkCount> work)
    : clock_(clock), work_(std::move(work)) {}

Result<std::unique_ptr<TimerService>, std::error_code> TimerService::start(
    Clock& clock, std::string name, std::shared_ptr<WorkCount> work) {
  std::unique_ptr<TimerService> service(new TimerService(clock, std::move(work)));
  // The task holds a bare pointer to the service, which stays valid because the destructor joins
  // the thread before the members go.
  auto task = Task::spawn(std::move(name), Context(clock),
                          [s = service.get()](const Context& ctx) { s->run(ctx); });
  if (!task) return fail(task.error());
  service->thread_.emplace(std::move(*task));
  return service;
}

TimerService::~TimerService() {
  if (thread_) {  // none when start() failed
    thread_->abort();
    thread_->join(Context(system_clock()));
  }
  // The thread has ended, so the queue needs no lock. Cancelling drops the functions even where a
  // Timer elsewhere still shares the entry.
  while (!due_.empty()) {
    Timer(due_.top().entry).cancel();
    due_.pop();
  }
}

TimerService::Timer TimerService::call_after(Clock::duration delay, UniqueFunction<void()> fn) {
  auto entry = std::make_shared<Timer::Entry>(std::move(fn));
  const auto at = add_saturating(clock_.now(), delay);
  std::lock_guard lock(mutex_);
  due_.push({at, next_order_++, entry});
  changed_ = true;
  waiting_.wake_all();
  return Timer(entry);
}

bool TimerService::due_none() {
  std::lock_guard lock(mutex_);
  return due_.empty() || due_.top().at > clock_.now();
}

std::vector<std::shared_ptr<TimerService::Timer::Entry>> TimerService::take_due_locked() {
  std::vector<std::shared_ptr<Timer::Entry>> ready;
  const auto now = clock_.now();
  while (!due_.empty() && due_.top().at <= now) {
    ready.push_back(due_.top().entry);
    due_.pop();
  }
  // Counted while the service's mutex is still held, so due_none() cannot see an entry gone from
  // the queue before it is counted. run() calls done() once for each, cancelled ones included.
  if (work_ && !ready.empty()) work_->add(ready.size());
  return ready;
}

// Sleeps until the earliest due time or a new timer; ends when aborted by the destructor.
void TimerService::run(const Context& ctx) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Cleared under the lock just before the queue is read: a timer added while functions were
    // running is already counted in `until`.
    changed_ = false;
    const auto until = due_.empty() ? Clock::never() : due_.top().at;
    detail::wait_locked(ctx, until, lock, waiting_, [&] { return changed_; });
    auto ready = take_due_locked();
    lock.unlock();
    for (auto& entry : ready) {
      // `fn` is destroyed with this statement, so what it captured is gone before the work is
      // reported done.
      if (auto fn = entry->take()) fn();
      if (work_) work_->done();
    }
    lock.lock();
  }
}

}  // namespace kestrival::sync
