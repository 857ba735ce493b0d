#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <thread>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/descriptor_limit.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

std::size_t open_descriptors() {
  const std::filesystem::directory_iterator listing("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(listing), end(listing)));
}

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_.data()), 0); }
  ~Pipe() {
    for (int fd : fds_)
      ::close(fd);
  }
  int read_end() const { return fds_[0]; }
  void write_byte() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }

 private:
  std::array<int, 2> fds_{};
};

// A select with descriptors that picked none because its deadline passed.
bool timed_out(const Result<std::size_t, SelectError>& picked) {
  return !picked && picked.error().kind == SelectError::Kind::TimedOut;
}

using SelectFixture = testkit::ManualClockTest;
using sync_select = SelectFixture;

// One of each kind of source; every case makes exactly one of them ready.
struct Sources {
  explicit Sources(ManualClock& clock) : deadline{clock.now() + 5s} {}

  std::pair<mpsc::Sender<int>, mpsc::Receiver<int>> queue = mpsc::channel<int>();
  std::pair<oneshot::Sender<int>, oneshot::Receiver<int>> reply = oneshot::channel<int>();
  std::pair<broadcast::Sender<int>, broadcast::Receiver<int>> events = broadcast::channel<int>(1);
  std::pair<watch::Sender<int>, watch::Receiver<int>> status = watch::channel<int>(0);
  Deadline deadline;
  Pipe pipe;

  Result<std::size_t, SelectError> select_all(const Context& ctx) {
    return select(ctx, queue.second, reply.second, events.second, status.second, deadline,
                  Readable{pipe.read_end()});
  }
};

TEST_F(sync_select, ReturnsTheReadySource) {
  struct Case {
    const char* name;
    std::function<void(Sources&, ManualClock&)> make_ready;
    std::size_t index;
  };
  const Case cases[] = {
      {"queued value", [](Sources& s, ManualClock&) { (void)s.queue.first.send(1); }, 0},
      {"queue closed", [](Sources& s, ManualClock&) { auto gone = std::move(s.queue.first); }, 0},
      {"reply sent", [](Sources& s, ManualClock&) { (void)std::move(s.reply.first).send(1); }, 1},
      {"reply dropped", [](Sources& s, ManualClock&) { auto gone = std::move(s.reply.first); }, 1},
      {"broadcast value", [](Sources& s, ManualClock&) { (void)s.events.first.send(1); }, 2},
      {"broadcast lagged",
       [](Sources& s, ManualClock&) {
         (void)s.events.first.send(1);
         (void)s.events.first.send(2);
       },
       2},
      {"watch changed", [](Sources& s, ManualClock&) { s.status.first.send(1); }, 3},
      {"deadline passed", [](Sources&, ManualClock& c) { c.advance(5s); }, 4},
      {"pipe readable", [](Sources& s, ManualClock&) { s.pipe.write_byte(); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sources sources(clock);
    EXPECT_TRUE(timed_out(sources.select_all(root.child(0s)))) << "nothing ready yet";
    auto selected =
        testkit::run_in_task(root, [&](const Context& ctx) { return sources.select_all(ctx); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    c.make_ready(sources, clock);
    auto got = selected.recv(real_time_limit());
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(**got, c.index);
  }
}

TEST_F(sync_select, ContextDeadlineIsATimeOutAndStopIsCancelled) {
  auto [tx, rx] = mpsc::channel<int>();
  Pipe pipe;
  auto timed_out_select = testkit::run_in_task(root, [&](const Context& ctx) {
    return select(ctx.child(2s), rx, Readable{pipe.read_end()});
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(2s);
  EXPECT_TRUE(timed_out(*timed_out_select.recv(real_time_limit())));

  const Context scope = root.child();
  auto cancelled = testkit::run_in_task(scope, [&](const Context& ctx) { return select(ctx, rx); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  scope.stop();
  EXPECT_EQ(cancelled.recv(real_time_limit()).error(), OneshotError::Dropped)
      << "the task ended by Cancelled";
}

// Two busy sources share the wins, also when each round of the loop makes a second select (an
// actor whose handler waits for a reply) between two selects of the pair.
TEST_F(sync_select, ABusySourceStarvesNoOtherWhateverTheLoop) {
  struct Case {
    const char* name;
    int selects_between;
  };
  const Case cases[] = {
      {"one select per round", 0}, {"a reply wait per round", 1}, {"two reply waits per round", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx_a, rx_a] = mpsc::channel<int>();
    auto [tx_b, rx_b] = mpsc::channel<int>();
    auto [tx_reply, rx_reply] = mpsc::channel<int>();
    (void)tx_a.send(1);
    (void)tx_b.send(1);
    (void)tx_reply.send(1);
    std::array<int, 2> wins{};
    for (int round = 0; round < 1000; ++round) {
      ++wins.at(*select(root, rx_a, rx_b));
      for (int i = 0; i < c.selects_between; ++i)
        EXPECT_EQ(select(root, rx_reply), 0u);
    }
    EXPECT_GT(wins[0], 300);
    EXPECT_GT(wins[1], 300);
  }
}

// A source whose registration can fail: `fail` makes add throw as an allocation would; the
// parkers it holds are the ones registered and not yet removed.
struct FakeSource {
  bool fail = false;
  std::set<const Parker*> parkers;

  detail::SelectSource source() const {
    detail::SelectSource s{detail::SelectSource::Kind::Receiver};
    s.receiver = this;
    s.ready = [](const void*) { return false; };
    s.add = [](const void* r, Parker& p) {
      auto& self = *const_cast<FakeSource*>(static_cast<const FakeSource*>(r));
      if (self.fail) throw std::bad_alloc();
      self.parkers.insert(&p);
    };
    s.remove = [](const void* r, Parker& p) {
      const_cast<FakeSource*>(static_cast<const FakeSource*>(r))->parkers.erase(&p);
    };
    return s;
  }
};

TEST_F(sync_select, FailedRegistrationLeavesNoSourcePointingAtTheWaiter) {
  struct Case {
    const char* name;
    std::size_t failing;
  };
  const Case cases[] = {{"first fails", 0}, {"middle fails", 1}, {"last fails", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<FakeSource, 3> fakes;
    fakes.at(c.failing).fail = true;
    const std::array<detail::SelectSource, 3> sources{fakes[0].source(), fakes[1].source(),
                                                      fakes[2].source()};
    EXPECT_THROW((void)detail::select_sources(root.child(0s), sources), std::bad_alloc);
    for (const auto& fake : fakes)
      EXPECT_TRUE(fake.parkers.empty());
  }
}

// Every wait of a thread on descriptors is woken through the thread's one wake-up descriptor:
// once it has it, the thread waits and is woken with no descriptor left to the process.
// The task is woken kRounds times under the limit and ends only after it: the sanitizers'
// checks on a thread's exit need descriptors of their own.
TEST_F(sync_select, AThreadKeepsWaitingOnDescriptorsWhenNoneAreLeft) {
  constexpr int kRounds = 20;
  Pipe pipe;
  auto [tx, rx] = mpsc::channel<int>();
  auto [first_tx, first_rx] = oneshot::channel<bool>();
  auto received = testkit::run_in_task(root, [&](const Context& ctx) {
    (void)std::move(first_tx).send(timed_out(select(ctx.child(0s), rx, Readable{pipe.read_end()})));
    int got = 0;
    for (int i = 0; i <= kRounds; ++i) {
      if (select(ctx, rx, Readable{pipe.read_end()}) != 0u || !rx.try_recv()) break;
      ++got;
    }
    return got;
  });
  ASSERT_EQ(first_rx.recv(real_time_limit()), true);
  {
    testkit::DescriptorLimit none_left(0);
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(clock.wait_for_waiters(1)) << "round " << i;
      ASSERT_TRUE(tx.send(i));
    }
    ASSERT_TRUE(clock.wait_for_waiters(1)) << "after the last round";
  }
  ASSERT_TRUE(tx.send(kRounds));
  EXPECT_EQ(received.recv(real_time_limit()), kRounds + 1);
}

// A thread that has no wake-up descriptor yet, in a process that has none left, is told so as
// an ordinary error, and waits normally once descriptors are free again.
TEST(sync_select_system_clock, AThreadThatCannotGetAWakeupIsToldSo) {
  const Context root(system_clock());
  Pipe pipe;
  std::optional<Result<std::size_t, SelectError>> starved, later;
  std::thread fresh([&] {
    {
      // Made before the limit: the sanitizers' check of the first clock call needs descriptors.
      const Context waiting = root.child(20s);
      testkit::DescriptorLimit none_left(0);
      starved = select(waiting, Readable{pipe.read_end()});
    }
    pipe.write_byte();
    later = select(root.child(20s), Readable{pipe.read_end()});
  });
  fresh.join();
  ASSERT_TRUE(starved && !*starved);
  EXPECT_EQ(starved->error().kind, SelectError::Kind::NoWakeup);
  EXPECT_EQ(starved->error().cause, std::errc::too_many_files_open);
  EXPECT_EQ(display(starved->error()), "no wake-up descriptor: Too many open files");
  EXPECT_EQ(later, 0u);
}

// A descriptor its starter made is the new thread's own: it waits with it when the process has
// none left to make one; a thread with one already keeps its own, and one never taken is closed.
TEST(sync_select_system_clock, AWakeupHandedToANewThreadIsItsOwn) {
  const Context root(system_clock());
  Pipe pipe;
  pipe.write_byte();
  auto handed = ThreadWakeupFd::make();
  ASSERT_TRUE(handed);
  std::optional<Result<std::size_t, SelectError>> starved;
  std::thread fresh([&, handed = std::move(*handed)]() mutable {
    std::move(handed).take_as_thread_wakeup();
    const Context waiting = root.child(20s);
    testkit::DescriptorLimit none_left(0);
    starved = select(waiting, Readable{pipe.read_end()});
  });
  fresh.join();
  EXPECT_EQ(starved, 0u);

  const auto own = thread_wakeup_fd();
  ASSERT_TRUE(own);
  const auto open_before = open_descriptors();
  {
    auto second = ThreadWakeupFd::make();
    ASSERT_TRUE(second);
    std::move(*second).take_as_thread_wakeup();
    EXPECT_EQ(thread_wakeup_fd(), *own);
    auto never_taken = ThreadWakeupFd::make();
    ASSERT_TRUE(never_taken);
  }
  EXPECT_EQ(open_descriptors(), open_before);
}

TEST(sync_select_system_clock, PipeAndShortDeadline) {
  const Context root(system_clock());
  Pipe pipe;
  auto [tx, rx] = mpsc::channel<int>();
  EXPECT_TRUE(timed_out(select(root.child(1ms), rx, Readable{pipe.read_end()})));
  pipe.write_byte();
  EXPECT_EQ(select(root.child(20s), rx, Readable{pipe.read_end()}), 1u);
}

}  // namespace
}  // namespace kestrival::sync
