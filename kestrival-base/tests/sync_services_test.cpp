#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

using ServicesFixture = testkit::ManualClockTest;
using sync_blocking_pool = ServicesFixture;
using sync_timer = ServicesFixture;
using sync_ticker = ServicesFixture;
using sync_main_thread = ServicesFixture;

TEST_F(sync_blocking_pool, ValuesAndFailureTexts) {
  auto pool = *BlockingPool::start(2, "kestrival-blocking");
  auto value = pool->spawn_blocking([input = std::make_unique<int>(41)] { return *input + 1; });
  auto thrown = pool->spawn_blocking([]() -> int { throw std::runtime_error("wav unreadable"); });
  auto odd = pool->spawn_blocking([] { throw 7; });
  auto nothing = pool->spawn_blocking([] {});
  EXPECT_EQ(*value.wait(real_time_limit()), 42);
  EXPECT_EQ(thrown.wait(real_time_limit()).error(),
            (JobError{JobError::Kind::Failed, "wav unreadable"}));
  EXPECT_EQ(display(odd.wait(real_time_limit()).error()), "unknown exception");
  EXPECT_TRUE(nothing.wait(real_time_limit()).has_value());
}

TEST_F(sync_blocking_pool, WaiterMayGiveUpWhileTheJobRunsOn) {
  auto pool = *BlockingPool::start(1, "kestrival-blocking");
  std::promise<void> release;
  auto job = pool->spawn_blocking([gate = release.get_future()]() mutable {
    gate.wait();
    return std::string("done");
  });
  auto gave_up = job.wait(root.child(0s));
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_EQ(display(gave_up.error()), "deadline has elapsed");
  release.set_value();
  EXPECT_EQ(*job.wait(real_time_limit()), "done");
}

TEST_F(sync_blocking_pool, DestructorRunsQueuedJobsAndEndsItsWorkers) {
  std::vector<Job<int>> jobs;
  {
    auto pool = *BlockingPool::start(1, "kestrival-blocking");
    EXPECT_EQ(live_threads(), std::vector<std::string>{"kestrival-blocking"});
    for (int i = 0; i < 3; ++i)
      jobs.push_back(pool->spawn_blocking([i] { return i; }));
  }
  EXPECT_TRUE(live_threads().empty());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(*jobs[i].wait(root.child(0s)), i);
}

TEST_F(sync_blocking_pool, WaitIdleWaitsForQueuedAndRunningJobsAlone) {
  auto pool = *BlockingPool::start(1, "kestrival-blocking");
  std::promise<void> release;
  auto running = pool->spawn_blocking([gate = release.get_future()]() mutable { gate.wait(); });
  std::atomic<bool> queued_ran = false;
  auto queued = pool->spawn_blocking([&] { queued_ran = true; });
  EXPECT_FALSE(pool->wait_idle(root.child(0s))) << "a job runs and one is queued";
  sync::Context stopped = root.child();
  stopped.stop();
  EXPECT_THROW((void)pool->wait_idle(stopped), Cancelled);
  std::thread releaser([&] { release.set_value(); });
  EXPECT_TRUE(pool->wait_idle(real_time_limit()));
  EXPECT_TRUE(queued_ran) << "the queued job ran before the pool counted as idle";
  releaser.join();
  // Work counted into the pool's work count by others (an engine's channel) is not the pool's.
  pool->work_count()->add();
  EXPECT_TRUE(pool->wait_idle(root.child(0s)));
  pool->work_count()->done();
}

// Threads of the pool named `name` now live.
std::size_t workers_named(const std::string& name) {
  const auto live = live_threads();
  return static_cast<std::size_t>(std::count(live.begin(), live.end(), name));
}

// Long jobs that each hold a worker until release() or the end of its scope.
class HeldJobs {
 public:
  HeldJobs(BlockingPool& pool, int count) {
    for (int i = 0; i < count; ++i)
      jobs_.push_back(pool.spawn_blocking([gate = gate_, this] {
        ++holding_;
        gate.wait();
      }));
  }
  ~HeldJobs() { release(); }
  HeldJobs(const HeldJobs&) = delete;
  HeldJobs& operator=(const HeldJobs&) = delete;

  int holding() const { return holding_; }
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool released_ = false;
  std::atomic<int> holding_{0};
  std::vector<Job<void>> jobs_;
};

// More long jobs than the pool starts with: each one that finds every worker busy gets one of
// its own, so a short job still runs at once; idle again, the pool shrinks back to its first
// workers, and it ends every worker it grew.
TEST_F(sync_blocking_pool, AGrowingPoolRunsShortJobsBesideMoreLongOnesThanItStartedWith) {
  const PoolSize size{.workers = 2, .most_workers = 64, .keep_idle = 1ms};
  auto pool = *BlockingPool::start(size, "growing-pool");
  EXPECT_EQ(workers_named("growing-pool"), 2u);
  {
    HeldJobs held(*pool, 5);
    ASSERT_TRUE(testkit::eventually([&] { return held.holding() == 5; }))
        << held.holding() << " of 5 long jobs started";
    auto short_job = pool->spawn_blocking([] { return 7; });
    EXPECT_EQ(short_job.wait(real_time_limit()).value_or(0), 7);
    EXPECT_FALSE(pool->wait_idle(root.child(0s))) << "the long jobs still run";
    held.release();
    EXPECT_TRUE(pool->wait_idle(real_time_limit()));
  }
  EXPECT_TRUE(testkit::eventually([&] {
    (void)pool->spawn_blocking([] {});  // joins the workers that ended
    return workers_named("growing-pool") == 2;
  })) << workers_named("growing-pool")
      << " workers left";
  // Grown again, then gone with the pool.
  HeldJobs again(*pool, 4);
  EXPECT_TRUE(testkit::eventually([&] { return again.holding() == 4; }));
  again.release();
  pool.reset();
  EXPECT_EQ(workers_named("growing-pool"), 0u);
}

// At its most workers a pool grows no further: the next job waits for one of them.
TEST_F(sync_blocking_pool, AtItsMostWorkersAJobWaitsForAFreeOne) {
  auto pool = *BlockingPool::start(PoolSize{.workers = 1, .most_workers = 3}, "capped-pool");
  HeldJobs held(*pool, 3);
  ASSERT_TRUE(testkit::eventually([&] { return held.holding() == 3; }));
  std::atomic<bool> ran = false;
  auto queued = pool->spawn_blocking([&] { ran = true; });
  EXPECT_EQ(workers_named("capped-pool"), 3u);
  EXPECT_FALSE(ran);
  held.release();
  EXPECT_TRUE(queued.wait(real_time_limit()));
  EXPECT_TRUE(ran);
}

struct TimerRecord {
  mpsc::Sender<int> fired;
  TimerService::Timer timer;
};

TEST_F(sync_timer, CallsAfterTheDelayInDueOrderAndCancels) {
  auto service = TimerService::start(clock, "kestrival-timer");
  ASSERT_TRUE(service.has_value());
  auto& timers = **service;
  auto [tx, rx] = mpsc::channel<int>();
  auto first = timers.call_after(1s, [tx = tx]() mutable { (void)tx.send(1); });
  auto cancelled = timers.call_after(2s, [tx = tx]() mutable { (void)tx.send(2); });
  auto same_due = timers.call_after(1s, [tx = tx]() mutable { (void)tx.send(3); });
  ASSERT_TRUE(clock.wait_for_waiters(1));

  clock.advance(999ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  clock.advance(1ms);
  EXPECT_EQ(*rx.recv(real_time_limit()), 1);
  EXPECT_EQ(*rx.recv(real_time_limit()), 3) << "equal due times fire in call order";
  EXPECT_FALSE(first.cancel()) << "already ran";
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel());

  clock.advance(5s);
  ASSERT_TRUE(clock.wait_for_waiters(1)) << "the service is idle again";
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
}

TEST_F(sync_timer, DestroyingTheServiceDropsPendingCalls) {
  auto [reply_tx, reply_rx] = oneshot::channel<int>();
  {
    auto service = TimerService::start(clock, "kestrival-timer");
    ASSERT_TRUE(service.has_value());
    (*service)->call_after(1h,
                           [tx = std::move(reply_tx)]() mutable { (void)std::move(tx).send(1); });
  }
  EXPECT_EQ(reply_rx.recv(root.child(0s)).error(), OneshotError::Dropped);
}

TEST_F(sync_timer, ServicesWithoutAThreadFailToStart) {
  const testkit::ThreadStartsFail no_threads;
  EXPECT_FALSE(TimerService::start(clock, "kestrival-timer").has_value());
  EXPECT_FALSE(BlockingPool::start(2, "kestrival-pool").has_value());
}

// A ticker probed with an expired context: Ready when a tick is due, TimedOut otherwise.
TEST_F(sync_ticker, FixedRateWithMissedTicksFiringAtOnce) {
  Ticker ticker(500ms);
  const auto start = clock.now();
  auto due_now = [&] { return ticker.tick(root.child(0s)) == WaitStatus::Ready; };
  EXPECT_TRUE(due_now()) << "the first tick is due at once";
  EXPECT_FALSE(due_now());
  clock.advance(499ms);
  EXPECT_FALSE(due_now());
  clock.advance(1ms);
  EXPECT_TRUE(due_now());

  clock.advance(1700ms);  // now start + 2200 ms: ticks at 1000, 1500 and 2000 are due
  EXPECT_TRUE(due_now());
  EXPECT_TRUE(due_now());
  EXPECT_TRUE(due_now());
  EXPECT_FALSE(due_now());
  EXPECT_EQ(ticker.next_due(), start + 2500ms) << "the schedule does not shift";

  auto waited = testkit::run_in_task(root, [&](const Context& ctx) { return ticker.tick(ctx); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(300ms);
  EXPECT_EQ(*waited.recv(real_time_limit()), WaitStatus::Ready);
}

TEST_F(sync_ticker, ZeroOrNegativePeriodIsRefused) {
  EXPECT_THROW(Ticker(0s), std::invalid_argument);
  EXPECT_THROW(Ticker(-1ms), std::invalid_argument);
  EXPECT_NO_THROW(Ticker(1ns));
}

// The schedule is kept on the clock of the Context the ticker waits on, not on another one.
TEST_F(sync_ticker, TicksOnTheClockOfTheContextItWaitsOn) {
  ManualClock other;
  other.advance(std::chrono::hours(1000));
  const Context on_other(other);
  Ticker ticker(500ms);
  auto due_now = [&](const Context& ctx) {
    return ticker.tick(ctx.child(0s)) == WaitStatus::Ready;
  };
  EXPECT_TRUE(due_now(on_other)) << "the first tick is due at once";
  EXPECT_EQ(ticker.next_due(), other.now() + 500ms);
  EXPECT_FALSE(due_now(on_other));
  other.advance(500ms);
  EXPECT_TRUE(due_now(on_other));

  EXPECT_TRUE(due_now(root)) << "another clock: a new schedule, due at once";
  EXPECT_EQ(ticker.next_due(), clock.now() + 500ms);
  EXPECT_FALSE(due_now(root));
}

TEST_F(sync_blocking_pool, NoWorkersOrFewerMostWorkersThanFirstOnesIsRefused) {
  for (const PoolSize size : {PoolSize{.workers = 0}, PoolSize{.workers = 2, .most_workers = 1}}) {
    auto refused = BlockingPool::start(size, "kestrival-blocking");
    ASSERT_FALSE(refused.has_value()) << size.workers << " of most " << size.most_workers;
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::invalid_argument));
  }
}

TEST_F(sync_main_thread, PostAfterQuitQueuesNothingAndSaysSo) {
  MainThread main;
  main.quit();
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_FALSE(main.post([tx = std::move(tx)]() mutable { (void)std::move(tx).send(1); }));
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed) << "the function was dropped, uncalled";
  main.run();
}

TEST_F(sync_main_thread, RunsPostsInOrderOnTheOwningThreadUntilQuit) {
  MainThread main;
  const auto owner = std::this_thread::get_id();
  std::vector<int> ran;
  bool all_on_owner = true;
  auto [dropped_tx, dropped_rx] = oneshot::channel<int>();
  std::thread poster([&, tx = std::move(dropped_tx)]() mutable {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(main.post([&, i] {
        ran.push_back(i);
        all_on_owner = all_on_owner && std::this_thread::get_id() == owner;
      }));
    }
    EXPECT_TRUE(main.post([&] { main.quit(); }));
    EXPECT_TRUE(main.post([tx = std::move(tx)]() mutable { (void)std::move(tx).send(1); }));
  });
  poster.join();
  EXPECT_TRUE(main.on_owner_thread());
  bool poster_is_owner = true;
  std::thread([&] { poster_is_owner = main.on_owner_thread(); }).join();
  EXPECT_FALSE(poster_is_owner);
  main.run();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(all_on_owner);
  EXPECT_EQ(dropped_rx.recv(root.child(0s)).error(), OneshotError::Dropped)
      << "queued behind the quit: dropped by it, unrun, its waiter told at once";
  main.run();  // quit stays in force
}

TEST_F(sync_main_thread, RunPendingRunsWhatWasQueuedAndWakesThePostingLoop) {
  MainThread main;
  std::atomic<int> wakeups = 0;
  main.set_wakeup([&] { ++wakeups; });
  std::vector<int> ran;
  std::thread([&] {
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(main.post([&, i] { ran.push_back(i); }));
    EXPECT_TRUE(main.post([&] { EXPECT_TRUE(main.post([&] { ran.push_back(9); })); }));
  }).join();
  EXPECT_EQ(wakeups, 3);
  main.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1}))
      << "what a pending function posts waits for the next call";
  EXPECT_EQ(wakeups, 4);
  main.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 9}));
  EXPECT_TRUE(main.post([&] { main.quit(); }));
  EXPECT_TRUE(main.post([&] { ran.push_back(10); }));
  main.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 9})) << "quit stops the run before the next function";
}

// An urgent post wakes the owner through its own wake-up; run_urgent() runs the queue in order
// through the last urgent function and leaves what came after it for run_pending().
TEST_F(sync_main_thread, AnUrgentPostRunsWhatCameBeforeItAndItselfAhead) {
  MainThread main;
  std::atomic<int> wakeups = 0;
  main.set_wakeup([&] { ++wakeups; });
  EXPECT_TRUE(main.post_urgent([] {}));
  EXPECT_EQ(wakeups, 1) << "without an urgent wake-up, the plain one";
  main.run_pending();
  std::atomic<int> urgent_wakeups = 0;
  main.set_urgent_wakeup([&] { ++urgent_wakeups; });
  std::vector<std::string> ran;
  std::thread([&] {
    EXPECT_TRUE(main.post([&] { ran.push_back("page"); }));
    EXPECT_TRUE(main.poster().post_urgent([&] {
      ran.push_back("show");
      EXPECT_TRUE(main.post_urgent([&] { ran.push_back("posted by show"); }));
    }));
    EXPECT_TRUE(main.post([&] { ran.push_back("later page"); }));
  }).join();
  EXPECT_EQ(wakeups, 3);
  EXPECT_EQ(urgent_wakeups, 1);
  main.run_urgent();
  EXPECT_EQ(ran, (std::vector<std::string>{"page", "show"}));
  main.run_urgent();
  EXPECT_EQ(ran, (std::vector<std::string>{"page", "show", "later page", "posted by show"}));
  main.run_urgent();
  main.run_pending();
  EXPECT_EQ(ran.size(), 4u) << "nothing runs twice";
  EXPECT_TRUE(main.post_urgent([&] { main.quit(); }));
  EXPECT_TRUE(main.post_urgent([&] { ran.push_back("after quit"); }));
  main.run_urgent();
  EXPECT_EQ(ran.size(), 4u) << "quit stops the run before the next function";
}

// The last function posted may destroy the MainThread as soon as the owner runs it: the posting
// thread must be done with it by then (a use after free under the address sanitizer when the
// poster wakes the owner after releasing the lock).
TEST(sync_main_thread_lifetime, TheOwnerMayDestroyItFromTheLastPostedFunction) {
  for (int round = 0; round < 200; ++round) {
    std::promise<MainThread*> made;
    std::thread owner([&] {
      auto* main = new MainThread;
      main->set_wakeup([] {});
      made.set_value(main);
      main->run();
      delete main;
    });
    MainThread* main = made.get_future().get();
    std::thread poster([main] { EXPECT_TRUE(main->post([main] { main->quit(); })); });
    owner.join();
    poster.join();
  }
}

// A poster may outlive its MainThread (a blocking job of a pool that outlives the host): what was
// queued goes with the MainThread, a later post is refused and never reaches the wake-up.
TEST_F(sync_main_thread, APosterThatOutlivesItsMainThreadIsRefused) {
  auto main = std::make_unique<MainThread>();
  std::atomic<int> wakeups = 0;
  main->set_wakeup([&] { ++wakeups; });
  const MainPoster poster = main->poster();
  auto [queued_tx, queued_rx] = oneshot::channel<int>();
  EXPECT_TRUE(poster.post([tx = std::move(queued_tx)]() mutable { (void)std::move(tx).send(1); }));
  // A queued function holding a poster of its own queue is dropped too (no cycle keeps it).
  EXPECT_TRUE(poster.post([again = main->poster()] { (void)again.post([] {}); }));
  EXPECT_EQ(wakeups, 2);
  main.reset();
  EXPECT_EQ(queued_rx.try_recv().error(), TryRecvError::Closed) << "dropped, uncalled";
  auto [late_tx, late_rx] = oneshot::channel<int>();
  bool refused = false;
  std::thread([&, tx = std::move(late_tx)]() mutable {
    refused = !poster.post([tx = std::move(tx)]() mutable { (void)std::move(tx).send(1); });
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(late_rx.try_recv().error(), TryRecvError::Closed) << "dropped, uncalled";
  EXPECT_EQ(wakeups, 2);
  EXPECT_TRUE(poster.on_owner_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = poster.on_owner_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

// Posters on other threads race the owner's destruction of the MainThread: each post is either
// queued (and dropped with it) or refused, never a touch of freed memory.
TEST(sync_main_thread_lifetime, PostersRacingTheDestructionAreQueuedOrRefused) {
  for (int round = 0; round < 100; ++round) {
    auto main = std::make_unique<MainThread>();
    main->set_wakeup([] {});
    std::vector<std::thread> posters;
    for (int i = 0; i < 2; ++i) {
      posters.emplace_back([poster = main->poster()] {
        for (int n = 0; n < 20; ++n)
          (void)poster.post([] {});
      });
    }
    main.reset();
    for (auto& poster : posters)
      poster.join();
  }
}

TEST(sync_unique_function, HoldsMoveOnlyCallables) {
  UniqueFunction<int(int)> add = [base = std::make_unique<int>(40)](int x) { return *base + x; };
  UniqueFunction<int(int)> moved = std::move(add);
  EXPECT_FALSE(static_cast<bool>(add));
  ASSERT_TRUE(static_cast<bool>(moved));
  EXPECT_EQ(moved(2), 42);
  UniqueFunction<void()> discards = [] { return 1; };
  discards();
}

}  // namespace
}  // namespace kestrival::sync
