#include "kestrival/base/sync/blocking_pool.hpp"

#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/base/sync/threads.hpp"

namespace kestrival::sync {

Result<std::unique_ptr<BlockingPool>, std::error_code> BlockingPool::start(std::size_t workers,
                                                                           std::string name) {
  // A pool without workers would never run a job: every wait on it would only time out.
  if (workers == 0) return fail(std::make_error_code(std::errc::invalid_argument));
  std::unique_ptr<BlockingPool> pool(new BlockingPool(std::move(name)));
  pool->workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    auto worker = start_thread(
        pool->name_, [p = pool.get(), listed = LiveThreadListing(pool->name_)] { p->work(); });
    if (!worker) return fail(worker.error());  // the workers already started end with the pool
    pool->workers_.push_back(std::move(*worker));
  }
  return pool;
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_)
    worker.join();
}

void BlockingPool::submit(UniqueFunction<void()> job) {
  work_->add();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool BlockingPool::wait_idle(const Context& ctx) {
  std::unique_lock lock(mutex_);
  return detail::wait_locked(ctx, Clock::never(), lock, idle_waiters_,
                             [&] { return queue_.empty() && running_ == 0; }) == WaitStatus::Ready;
}

// Workers idle on a plain condition variable: they wait for work, not on any Clock.
void BlockingPool::work() {
  for (;;) {
    UniqueFunction<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    job = {};  // what the job holds goes before it counts as done
    {
      std::lock_guard lock(mutex_);
      if (--running_ == 0 && queue_.empty()) idle_waiters_.wake_all();
    }
    work_->done();
  }
}

}  // namespace kestrival::sync
