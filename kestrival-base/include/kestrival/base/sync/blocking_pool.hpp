// BlockingPool: worker threads for blocking jobs (file reads, system calls, calls that block for
// a while), so tasks wait on a Job instead of blocking themselves.
//
//   auto job = pool->spawn_blocking([path] { return check_wav(path); });  // owns its inputs
//   auto value = job.wait(ctx);  // value | JobError{Failed, exception text} | JobError{TimedOut}
//
// Jobs start in submission order as workers become free. A pool sized to grow starts another
// worker for each job that finds none free, up to its most workers, so jobs that block for
// seconds (a voice macro's delays) leave the short ones a worker; a worker beyond the first ones
// ends once it has had no job for the keep-idle time. A worker that cannot start leaves the job
// queued for the others. A job whose waiter gave up (time-out, Cancelled, the Job dropped) still
// runs to the end and its result is discarded. The destructor lets the queued jobs run, then
// joins the workers. spawn_blocking may be called from any thread, including a worker. Each job
// counts in work_count() from its submission until it has run; the channels and timers whose
// work feeds the pool's may count in it too, so that one count says whether anything is in
// flight; wait_idle() waits for the pool's own jobs alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/sync/work_count.hpp"

namespace kestrival::sync {

struct JobError {
  enum class Kind {
    Failed,    // the job threw: `message` is the exception's what() text
    TimedOut,  // the waiter's deadline passed first (the job goes on)
  };
  Kind kind;
  std::string message;  // Failed only

  friend bool operator==(const JobError&, const JobError&) = default;
};

// Failed: the exception text; TimedOut: "deadline has elapsed".
std::string display(const JobError& error);

namespace detail {
// The what() text of a job's exception, or "unknown exception".
std::string exception_text(const std::exception_ptr& error);
// The pool runs every queued job, so a job gone without a result is only a result that could not
// be delivered: "blocking job dropped".
std::string job_lost_text();
}  // namespace detail

template <class T>
class Job {
 public:
  explicit Job(oneshot::Receiver<Result<T, std::string>> result) : result_(std::move(result)) {}

  // Throws Cancelled when ctx is stopped.
  Result<T, JobError> wait(const Context& ctx) {
    auto got = result_.recv(ctx);
    if (!got) {
      switch (got.error()) {
        case OneshotError::TimedOut:
          return fail(JobError{JobError::Kind::TimedOut, {}});
        case OneshotError::Dropped:
          return fail(JobError{JobError::Kind::Failed, detail::job_lost_text()});
      }
    }
    if (!*got) return fail(JobError{JobError::Kind::Failed, std::move(got->error())});
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(**got);
    }
  }

 private:
  oneshot::Receiver<Result<T, std::string>> result_;
};

// How many workers a pool has: `workers` from its start on, and while every one of them is busy,
// one more for each job that waits, up to `most_workers`; a worker beyond the first `workers`
// ends after `keep_idle` without a job.
struct PoolSize {
  std::size_t workers = 1;
  std::size_t most_workers = workers;
  std::chrono::milliseconds keep_idle = std::chrono::seconds(10);
};

class BlockingPool {
 public:
  // Starts `size.workers` threads, each named `name`; fails with invalid_argument for 0 workers
  // or fewer most workers than workers, and with the system's error when a thread cannot be
  // started.
  [[nodiscard]] static Result<std::unique_ptr<BlockingPool>, std::error_code> start(
      PoolSize size, std::string name);
  // A pool of `workers` threads that never grows.
  [[nodiscard]] static Result<std::unique_ptr<BlockingPool>, std::error_code> start(
      std::size_t workers, std::string name) {
    return start(PoolSize{.workers = workers, .most_workers = workers}, std::move(name));
  }
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  auto spawn_blocking(F job) -> Job<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto [tx, rx] = oneshot::channel<Result<T, std::string>>();
    submit([job = std::move(job), tx = std::move(tx)]() mutable {
      (void)std::move(tx).send(run_catching(job));
    });
    return Job<T>(std::move(rx));
  }

  const std::shared_ptr<WorkCount>& work_count() const { return work_; }

  // Waits until no job is queued or running, also those submitted meanwhile: true then, false
  // when ctx's deadline passes first. Throws Cancelled when ctx is stopped. Not from a job.
  [[nodiscard]] bool wait_idle(const Context& ctx);

 private:
  template <class F>
  static auto run_catching(F& job) -> Result<std::invoke_result_t<F&>, std::string> {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        job();
        return {};
      } else {
        return job();
      }
    } catch (...) {
      return fail(detail::exception_text(std::current_exception()));
    }
  }

  BlockingPool(PoolSize size, std::string name) : size_(size), name_(std::move(name)) {}
  void submit(UniqueFunction<void()> job);
  // Under the lock: one more worker; the system's error when it cannot start.
  std::error_code add_worker_locked();
  void work(std::list<std::thread>::iterator self);

  const PoolSize size_;
  std::string name_;
  const std::shared_ptr<WorkCount> work_ = std::make_shared<WorkCount>();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<UniqueFunction<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;  // workers waiting for a job
  detail::WakerList idle_waiters_;
  bool closing_ = false;
  std::list<std::thread> workers_;
  std::vector<std::thread> retired_;  // ended on their own, not yet joined
};

}  // namespace kestrival::sync
