#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <set>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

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

  std::optional<std::size_t> select_all(const Context& ctx) {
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
    EXPECT_EQ(sources.select_all(root.child(0s)), std::nullopt) << "nothing ready yet";
    auto selected =
        testkit::run_in_task(root, [&](const Context& ctx) { return sources.select_all(ctx); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    c.make_ready(sources, clock);
    auto got = selected.recv(real_time_limit());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.index);
  }
}

TEST_F(sync_select, ContextDeadlineIsATimeOutAndStopIsCancelled) {
  auto [tx, rx] = mpsc::channel<int>();
  Pipe pipe;
  auto timed_out = testkit::run_in_task(root, [&](const Context& ctx) {
    return select(ctx.child(2s), rx, Readable{pipe.read_end()});
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(2s);
  EXPECT_EQ(*timed_out.recv(real_time_limit()), std::nullopt);

  const Context scope = root.child();
  auto cancelled = testkit::run_in_task(scope, [&](const Context& ctx) { return select(ctx, rx); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  scope.stop();
  EXPECT_EQ(cancelled.recv(real_time_limit()).error(), OneshotError::Dropped)
      << "the task ended by Cancelled";
}

TEST_F(sync_select, StartingSourceRotatesSoNoneStarves) {
  auto [tx_a, rx_a] = mpsc::channel<int>();
  auto [tx_b, rx_b] = mpsc::channel<int>();
  (void)tx_a.send(1);
  (void)tx_b.send(1);
  std::set<std::size_t> chosen;
  for (int i = 0; i < 2; ++i)
    chosen.insert(*select(root, rx_a, rx_b));
  EXPECT_EQ(chosen, (std::set<std::size_t>{0, 1}));
}

TEST(sync_select_system_clock, PipeAndShortDeadline) {
  const Context root(system_clock());
  Pipe pipe;
  auto [tx, rx] = mpsc::channel<int>();
  EXPECT_EQ(select(root.child(1ms), rx, Readable{pipe.read_end()}), std::nullopt);
  pipe.write_byte();
  EXPECT_EQ(select(root.child(20s), rx, Readable{pipe.read_end()}), 1u);
}

}  // namespace
}  // namespace kestrival::sync
