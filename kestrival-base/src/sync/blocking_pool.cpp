#include "kestrival/base/sync/blocking_pool.hpp"

#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/base/sync/threads.hpp"

namespace kestrival::sync {

Result<std::unique_ptr<BlockingPool>, std::error_code> BlockingPool::start(PoolSize size,
                                                                           std::string name) {
  // A pool without workers would never run a job: every wait on it would only time out.
  if (size.workers == 0 || size.most_workers < size.workers)
    return fail(std::make_error_code(std::errc::invalid_argument));
  std::unique_ptr<BlockingPool> pool(new BlockingPool(size, std::move(name)));
  std::lock_guard lock(pool->mutex_);
  for (std::size_t i = 0; i < size.workers; ++i) {
    // The workers already started end with the pool.
    if (const auto error = pool->add_worker_locked()) return fail(error);
  }
  return pool;
}

BlockingPool::~BlockingPool() {
  std::list<std::thread> workers;
  std::vector<std::thread> retired;
  {
    // Once closing, no worker retires or starts: the lists stay as they are taken here.
    std::lock_guard lock(mutex_);
    closing_ = true;
    workers.swap(workers_);
    retired.swap(retired_);
  }
  wake_.notify_all();
  for (auto& worker : workers)
    worker.join();
  for (auto& worker : retired)
    worker.join();
}

std::error_code BlockingPool::add_worker_locked() {
  const auto self = workers_.emplace(workers_.end());
  auto worker =
      start_thread(name_, [this, self, listed = LiveThreadListing(name_)] { work(self); });
  if (!worker) {
    workers_.erase(self);
    return worker.error();
  }
  // The worker touches its entry only under the lock, which is held until it is filled.
  *self = std::move(*worker);
  return {};
}

void BlockingPool::submit(UniqueFunction<void()> job) {
  work_->add();
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Every worker busy or already promised a job: one more, when the size allows. One that
    // cannot start leaves the job to the workers there are.
    if (queue_.size() > idle_ && workers_.size() < size_.most_workers && !closing_)
      (void)add_worker_locked();
    retired.swap(retired_);
  }
  wake_.notify_one();
  for (auto& worker : retired)
    worker.join();
}

bool BlockingPool::wait_idle(const Context& ctx) {
  std::unique_lock lock(mutex_);
  return detail::wait_locked(ctx, Clock::never(), lock, idle_waiters_,
                             [&] { return queue_.empty() && running_ == 0; }) == WaitStatus::Ready;
}

// Workers idle on a plain condition variable: they wait for work, not on any Clock. Only the
// keep-idle time of the workers beyond the first ones is real time.
void BlockingPool::work(std::list<std::thread>::iterator self) {
  const auto job_or_closing = [&] { return closing_ || !queue_.empty(); };
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woken = true;
    if (workers_.size() > size_.workers)
      woken = wake_.wait_for(lock, size_.keep_idle, job_or_closing);
    else
      wake_.wait(lock, job_or_closing);
    --idle_;
    if (!woken) {
      if (workers_.size() <= size_.workers) continue;  // another one retired meanwhile
      // Joined by the next submit or the destructor; it has only to return.
      retired_.push_back(std::move(*self));
      workers_.erase(self);
      return;
    }
    if (queue_.empty()) return;  // closing, every job run
    UniqueFunction<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = {};  // what the job holds goes before it counts as done
    lock.lock();
    if (--running_ == 0 && queue_.empty()) idle_waiters_.wake_all();
    lock.unlock();
    work_->done();
    lock.lock();
  }
}

}  // namespace kestrival::sync
