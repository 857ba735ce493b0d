/*
 * Exercises the channel kinds (mpsc, bounded, oneshot, broadcast and watch) through sending,
 * receiving, closing, lagging and timing out. Blocking calls run in a task while the test thread
 * waits until the clock counts a waiter, then sends, drops an end or advances the manual clock,
 * and collects the task's result under a real-time limit. That order matters: acting before the
 * task is parked would test the path that finds a value or a closed channel at once, not the
 * wake-up. Immediate outcomes are probed on the test thread with try_recv or a zero deadline.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

using ChannelFixture = testkit::ManualClockTest;
using sync_channels = ChannelFixture;

TEST_F(sync_channels, MpscClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = mpsc::channel<int>();
  // A copy on the heap, so that reset() can drop this sender at a chosen moment, while the
  // receiver is parked.
  auto second = std::make_unique<mpsc::Sender<int>>(tx);
  ASSERT_TRUE(tx.send(1).has_value());
  ASSERT_TRUE(second->send(2).has_value());
  { auto dropped = std::move(tx); }
  // Both values come out in the order sent, although they went through different senders and the
  // first of these is already gone.
  EXPECT_EQ(*rx.recv(root), 1);
  EXPECT_EQ(*rx.recv(root), 2);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty) << "one sender is still alive";

  auto blocked = testkit::run_in_task(root, [&](const Context& ctx) { return rx.recv(ctx); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // The last sender goes while the receiver is parked, so the drop itself has to wake it; no value
  // will arrive to do so.
  second.reset();
  auto result = blocked.recv(real_time_limit());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error(), RecvError::Closed);
  // With no sender left the same look that gave Empty above now gives Closed.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

// A quiet send leaves a waiting receiver parked; the next send wakes it to both, in order.
TEST_F(sync_channels, MpscQuietSendWaitsForTheNextWakeUp) {
  auto [tx, rx] = mpsc::channel<int>();
  ASSERT_TRUE(tx.send_quietly(0).has_value());
  EXPECT_EQ(*rx.try_recv(), 0) << "a receiver that looks finds it";

  // Three receives in one task: the first one parks, and the later ones find their values already
  // queued once the waking send has come.
  auto got = testkit::run_in_task(root, [&](const Context& ctx) {
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i)
      seen.push_back(*rx.recv(ctx));
    return seen;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  ASSERT_TRUE(tx.send_quietly(1).has_value());
  ASSERT_TRUE(tx.send_quietly(2).has_value());
  // Still one waiter after two quiet sends, so both values are queued while the receiver stays
  // parked.
  EXPECT_EQ(clock.waiters(), 1u) << "the receiver was woken";
  ASSERT_TRUE(tx.send(3).has_value());
  auto seen = got.recv(real_time_limit());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, (std::vector<int>{1, 2, 3}));

  { auto gone = std::move(rx); }
  // Quiet or not, a send to a gone receiver fails and returns the value in its error.
  auto refused = tx.send_quietly(4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value, 4);
}

TEST_F(sync_channels, MpscSendToAGoneReceiverHandsTheValueBack) {
  auto [tx, rx] = mpsc::channel<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // The failed send carries the string back in its error, so the caller does not lose a value it
  // has given up.
  auto sent = tx.send("kept");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SendFailure::Closed);
  EXPECT_EQ(sent.error().value, "kept");
  EXPECT_EQ(display(sent.error()), "channel closed");
}

TEST_F(sync_channels, BoundedTrySendFailures) {
  auto [tx, rx] = bounded::channel<int>(2);
  EXPECT_TRUE(tx.try_send(1).has_value());
  EXPECT_TRUE(tx.try_send(2).has_value());
  // Two slots are taken by 1 and 2, so 3 is refused and handed back; the queue itself is
  // unchanged, as the next receive still gives 1.
  auto full = tx.try_send(3);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(display(full.error()), "no available capacity");
  EXPECT_EQ(full.error().value, 3);
  EXPECT_EQ(*rx.recv(root), 1);
  EXPECT_TRUE(tx.try_send(3).has_value()) << "room again after a receive";
  { auto gone = std::move(rx); }
  // The queue holds 2 and 3 at this point and is full again, yet the gone receiver decides the
  // outcome: the error is "channel closed", not "no available capacity".
  auto closed = tx.try_send(4);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(display(closed.error()), "channel closed");
}

TEST_F(sync_channels, DroppingTheBoundedReceiverClosesQueuedReplySenders) {
  auto [tx, rx] = bounded::channel<oneshot::Sender<int>>(4);
  auto [reply_tx, reply_rx] = oneshot::channel<int>();
  // The reply sender moves into the queue, which then holds the one sender of the oneshot channel.
  // Dropping the bounded receiver must destroy queued values even though tx is still alive;
  // otherwise the waiter would hang on a reply that nobody can send.
  ASSERT_TRUE(tx.try_send(std::move(reply_tx)).has_value());
  auto waiter =
      testkit::run_in_task(root, [&](const Context& ctx) { return reply_rx.recv(ctx).error(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  { auto gone = std::move(rx); }
  EXPECT_EQ(*waiter.recv(real_time_limit()), OneshotError::Dropped);
}

TEST_F(sync_channels, BoundedSendWaitsForRoomUntilItsDeadline) {
  auto [tx, rx] = bounded::channel<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  // The single slot is taken by 1, so this send parks until the receive below frees it.
  auto gets_room =
      testkit::run_in_task(root, [&](const Context& ctx) { return tx.send(ctx, 2).has_value(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(*rx.recv(root), 1);
  // Waiting for the task here makes sure that 2 is in the queue before it is received.
  EXPECT_TRUE(*gets_room.recv(real_time_limit()));
  EXPECT_EQ(*rx.recv(root), 2);

  ASSERT_TRUE(tx.try_send(3).has_value());
  // The slot is full again with 3 and nobody receives, so the child context's one second is the
  // way out for this send.
  auto times_out = testkit::run_in_task(
      root, [&](const Context& ctx) { return tx.send(ctx.child(1s), 4).error().kind; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // The deadline is set inside the task. Advancing before the task is parked could let it count
  // its second from the later time and wait on.
  clock.advance(1s);
  EXPECT_EQ(*times_out.recv(real_time_limit()), SendFailure::TimedOut);
}

// A oneshot reply: value, sender dropped unsent, and time-out are three different outcomes.
TEST_F(sync_channels, OneshotOutcomes) {
  struct Case {
    const char* name;
    // Plain function pointers suffice because the lambdas capture nothing; they get the sender and
    // the clock as arguments.
    void (*act)(oneshot::Sender<int>&, ManualClock&);
    Result<int, OneshotError> expect;
  };
  const Case cases[] = {
      {"value", [](oneshot::Sender<int>& tx, ManualClock&) { (void)std::move(tx).send(7); }, 7},
      {"dropped unsent", [](oneshot::Sender<int>& tx, ManualClock&) { auto gone = std::move(tx); },
       fail(OneshotError::Dropped)},
      {"time-out", [](oneshot::Sender<int>&, ManualClock& clock) { clock.advance(10s); },
       fail(OneshotError::TimedOut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = oneshot::channel<int>();
    auto outcome = testkit::run_in_task(
        root, [&rx = rx](const Context& ctx) { return rx.recv(ctx.child(10s)); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // The receiver is already parked with a ten second deadline, so each act has to wake it. In
    // the time-out case the sender stays alive, which keeps that outcome apart from a dropped
    // sender.
    c.act(tx, clock);
    auto got = outcome.recv(real_time_limit());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expect);
  }
  EXPECT_EQ(display(OneshotError::Dropped), "sender dropped");
}

TEST_F(sync_channels, OneshotSpinningLooksEndAtAValueAClosedSenderOrTheirCount) {
  struct Case {
    const char* name;
    void (*act)(std::optional<oneshot::Sender<int>>&);
    Result<int, TryRecvError> expect;
  };
  const Case cases[] = {
      {"sent before", [](std::optional<oneshot::Sender<int>>& tx) { (void)std::move(*tx).send(7); },
       7},
      {"dropped unsent", [](std::optional<oneshot::Sender<int>>& tx) { tx.reset(); },
       fail(TryRecvError::Closed)},
      {"still to come", [](std::optional<oneshot::Sender<int>>&) {}, fail(TryRecvError::Empty)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = oneshot::channel<int>();
    // The optional takes over the one sender, so a case can drop it with reset(), use it up by
    // sending, or leave it alive through the looks below.
    std::optional<oneshot::Sender<int>> sender(std::move(tx));
    c.act(sender);
    // At most 50 looks, on the test thread and without the clock. With the sender alive and silent
    // the count runs out and the result is Empty, where a dropped sender gives Closed.
    EXPECT_EQ(rx.try_recv_spinning(50), c.expect);
  }
}

TEST_F(sync_channels, OneshotSenderSeesTheReceiverGiveUp) {
  auto [tx, rx] = oneshot::channel<std::string>();
  // Here the sending side is the one that waits: closed() parks until the receiver gives up, which
  // lets a producer stop work nobody wants.
  auto sees_close = testkit::run_in_task(root, [&](const Context& ctx) { return tx.closed(ctx); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_EQ(*sees_close.recv(real_time_limit()), WaitStatus::Ready);
  EXPECT_TRUE(tx.is_closed());
  // Closing the receiver is enough to make the send fail, even though the receiver object still
  // exists; the string comes back in the error.
  auto sent = std::move(tx).send("late");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().value, "late");
}

TEST_F(sync_channels, BroadcastLaggingReceiverLearnsHowManyItSkipped) {
  auto [tx, rx] = broadcast::channel<int>(2);
  // Each send reports the number of receivers it reached, here one. With room for two values, five
  // sends leave 4 and 5, so 1, 2 and 3 are lost to this receiver and the lag is 3.
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(*tx.send(i), 1u);
  auto lagged = rx.recv(root);
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error(), (BroadcastError{BroadcastError::Kind::Lagged, 3}));
  EXPECT_EQ(display(lagged.error()), "channel lagged by 3");
  EXPECT_EQ(*rx.recv(root), 4) << "continues with the oldest value kept";
  EXPECT_EQ(*rx.recv(root), 5);
  // A zero timeout turns the wait into a single look. TimedOut shows that the lag was reported
  // once and that both kept values have been read.
  EXPECT_EQ(rx.recv(root.child(0s)).error().kind, BroadcastError::Kind::TimedOut);
}

// The kept values sit in a ring: over many turns of it a lagging receiver still learns how many
// it skipped and goes on with the oldest kept, one that keeps up sees every value, and one that
// subscribes mid-turn starts with the next value.
TEST_F(sync_channels, BroadcastRingKeepsTheNewestOverManyTurns) {
  // The receiver made with the channel reads "0" and then falls behind, while a second one reads
  // after every send.
  auto [tx, lagging] = broadcast::channel<std::string>(3);
  auto keeping_up = tx.subscribe();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(tx.send(std::to_string(i)).has_value());
    EXPECT_EQ(*keeping_up.recv(root), std::to_string(i));
  }
  EXPECT_EQ(*lagging.recv(root), "0");
  // Subscribes after "0" and "1" have been sent, so "2" is the first value it could see.
  auto late = tx.subscribe();
  for (int i = 2; i < 12; ++i) {
    ASSERT_TRUE(tx.send(std::to_string(i)).has_value());
    EXPECT_EQ(*keeping_up.recv(root), std::to_string(i));
  }
  // The ring of three keeps "9", "10" and "11" after the last send. This receiver had read "0", so
  // it missed 1 to 8, which makes 8; the late one would have started at 2 and missed 2 to 8, which
  // makes 7.
  EXPECT_EQ(lagging.recv(root).error(), (BroadcastError{BroadcastError::Kind::Lagged, 8}));
  EXPECT_EQ(late.recv(root).error(), (BroadcastError{BroadcastError::Kind::Lagged, 7}));
  for (auto* rx : {&lagging, &late}) {
    for (const char* value : {"9", "10", "11"})
      EXPECT_EQ(*rx->recv(root), value);
  }
  // After catching up, both the next value and the empty channel are reported normally, so the lag
  // leaves nothing behind in the receiver's position.
  ASSERT_TRUE(tx.send("12").has_value());
  EXPECT_EQ(*lagging.recv(root), "12");
  EXPECT_EQ(lagging.recv(root.child(0s)).error().kind, BroadcastError::Kind::TimedOut);
}

// The channel's queue grows while values wait, also when its oldest value sits past the end of
// its array, and stays grown: the order holds throughout.
TEST_F(sync_channels, MpscQueueGrowsInOrderAndStaysGrown) {
  // Elements that can be moved but not copied, so growing has to move them into the new array.
  detail::GrowingRing<std::unique_ptr<int>> ring;
  int pushed = 0;
  int popped = 0;
  // The counters run on across calls, so each pop checks that the order holds over all pushes so
  // far, whatever the batches were.
  auto push = [&](int n) {
    for (int i = 0; i < n; ++i)
      ring.push_back(std::make_unique<int>(pushed++));
  };
  auto pop = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // A failed ASSERT returns from the lambda alone, so the rest of the test still runs after
      // it.
      ASSERT_EQ(*ring.front(), popped++);
      ring.pop_front();
    }
  };
  push(6);
  pop(5);
  push(6);  // wraps past the end of the first array
  const std::size_t before = ring.capacity();
  push(10);  // grows while wrapped
  EXPECT_GT(ring.capacity(), before);
  // One value left from the first batch, plus 6 and 10, makes the 17 taken here.
  pop(17);
  EXPECT_TRUE(ring.empty());
  const std::size_t grown = ring.capacity();
  // Fills the ring exactly to its capacity. Growth may come with the push after the last free
  // slot, not with the one that takes it.
  push(static_cast<int>(grown));
  EXPECT_EQ(ring.capacity(), grown) << "room for as many as it held before";
  pop(static_cast<int>(grown));

  // The same through the channel: 50 in and 30 out leave 20 waiting, and 70 more raise that to 90
  // while the front is no longer at the start.
  auto [tx, rx] = mpsc::channel<int>();
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(tx.send(i).has_value());
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(*rx.recv(root), i);
  for (int i = 50; i < 120; ++i)
    ASSERT_TRUE(tx.send(i).has_value());
  for (int i = 30; i < 120; ++i)
    ASSERT_EQ(*rx.recv(root), i);
}

TEST_F(sync_channels, BroadcastReachesEverySubscriberThenCloses) {
  auto [tx, first] = broadcast::channel<std::string>(8);
  ASSERT_TRUE(tx.send("before").has_value());
  auto second = tx.subscribe();
  // Two receivers are reached now. The second one subscribed after "before" was sent, so its first
  // value is "after".
  ASSERT_EQ(*tx.send("after"), 2u);
  EXPECT_EQ(*first.recv(root), "before");
  EXPECT_EQ(*first.recv(root), "after");
  EXPECT_EQ(*second.recv(root), "after") << "a subscriber sees only later values";

  // This subscriber has read everything, so it parks, and dropping the sender has to wake it with
  // Closed.
  auto waiting =
      testkit::run_in_task(root, [&](const Context& ctx) { return second.recv(ctx).error().kind; });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  { auto gone = std::move(tx); }
  EXPECT_EQ(*waiting.recv(real_time_limit()), BroadcastError::Kind::Closed);
  EXPECT_EQ(first.recv(root).error().kind, BroadcastError::Kind::Closed);
}

TEST_F(sync_channels, BroadcastWithoutReceiversKeepsNothing) {
  auto [tx, rx] = broadcast::channel<int>(4);
  { auto gone = std::move(rx); }
  auto sent = tx.send(1);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SendFailure::Closed);
  // A later subscriber gets a time-out, which shows two things: the refused 1 was not kept for it,
  // and the channel is usable again rather than closed for good.
  auto late = tx.subscribe();
  EXPECT_EQ(late.recv(root.child(0s)).error().kind, BroadcastError::Kind::TimedOut);
}

TEST_F(sync_channels, WatchKeepsTheLatestValueAndTellsChanges) {
  auto [tx, rx] = watch::channel<std::string>("idle");
  // The initial value counts as seen, so a new receiver has no change to report and changed()
  // waits.
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.changed(root.child(0s)).error(), RecvError::TimedOut);

  auto wakes = testkit::run_in_task(root, [&](const Context& ctx) {
    auto changed = rx.changed(ctx);
    // Returns the error's text in place of the value on failure, so a wrong outcome shows up in
    // the comparison below.
    return changed ? rx.borrow_and_update() : display(changed.error());
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  tx.send("recording");
  EXPECT_EQ(*wakes.recv(real_time_limit()), "recording");

  tx.send("a");
  tx.send("b");
  ASSERT_TRUE(rx.changed(root).has_value()) << "two sends are one change";
  EXPECT_EQ(rx.borrow(), "b");
  // A successful changed() followed by a plain borrow() is enough to leave nothing new;
  // borrow_and_update() is not needed for that.
  EXPECT_FALSE(rx.has_changed());

  // A copied receiver counts as one of its own and learns of the sender's end independently.
  auto copy = rx;
  EXPECT_EQ(tx.receiver_count(), 2u);
  { auto gone = std::move(tx); }
  // The copy was made after "b" had been seen, so there is no unread change to report before
  // Closed.
  EXPECT_EQ(copy.changed(root).error(), RecvError::Closed);
  EXPECT_EQ(rx.borrow(), "b") << "the last value stays readable";
}

// What a try_recv gives, as text: the value, or the error's fixed text.
template <class T, class E>
std::string outcome(const Result<T, E>& got) {
  // Turning values and errors into text lets receivers with different error types share one table
  // of expected results.
  return got ? std::to_string(*got) : display(got.error());
}

// Every receiver kind, probed without waiting: nothing yet, a value, nothing again, then the
// sender gone.
TEST_F(sync_channels, TryRecvOnEveryReceiverKind) {
  struct Case {
    const char* name;
    // Runs the whole sequence and returns all its results, so a mismatch shows the full history
    // and not just the step that differed.
    std::function<std::vector<std::string>()> probe;
    std::vector<std::string> expected;
  };
  // Shared by mpsc, bounded and watch, which answer alike when probed in this order.
  const std::vector<std::string> queue_like{"channel empty", "7", "channel empty",
                                            "channel closed"};
  const Case cases[] = {
      {"mpsc",
       [] {
         auto [tx, rx] = mpsc::channel<int>();
         std::vector<std::string> seen{outcome(rx.try_recv())};
         (void)tx.send(7);
         seen.push_back(outcome(rx.try_recv()));
         seen.push_back(outcome(rx.try_recv()));
         { auto gone = std::move(tx); }
         seen.push_back(outcome(rx.try_recv()));
         return seen;
       },
       queue_like},
      {"bounded",
       [] {
         // Capacity one is enough, as the value is taken before anything else is sent.
         auto [tx, rx] = bounded::channel<int>(1);
         std::vector<std::string> seen{outcome(rx.try_recv())};
         (void)tx.try_send(7);
         seen.push_back(outcome(rx.try_recv()));
         seen.push_back(outcome(rx.try_recv()));
         { auto gone = std::move(tx); }
         seen.push_back(outcome(rx.try_recv()));
         return seen;
       },
       queue_like},
      {"oneshot: the value is taken once",
       [] {
         auto [tx, rx] = oneshot::channel<int>();
         std::vector<std::string> seen{outcome(rx.try_recv())};
         (void)std::move(tx).send(7);
         seen.push_back(outcome(rx.try_recv()));
         // The value has been taken and the sender is used up, so the answer is Closed where a
         // queue would say Empty.
         seen.push_back(outcome(rx.try_recv()));
         return seen;
       },
       {"channel empty", "7", "channel closed"}},
      {"oneshot: sender dropped unsent",
       [] {
         auto [tx, rx] = oneshot::channel<int>();
         { auto gone = std::move(tx); }
         return std::vector<std::string>{outcome(rx.try_recv())};
       },
       {"channel closed"}},
      {"broadcast",
       [] {
         // With room for one value, 9 pushes out 8 before it is read. The next look reports a lag
         // of 1, and the one after it gives 9.
         auto [tx, rx] = broadcast::channel<int>(1);
         std::vector<std::string> seen{outcome(rx.try_recv())};
         (void)tx.send(7);
         seen.push_back(outcome(rx.try_recv()));
         seen.push_back(outcome(rx.try_recv()));
         (void)tx.send(8);
         (void)tx.send(9);
         seen.push_back(outcome(rx.try_recv()));
         seen.push_back(outcome(rx.try_recv()));
         { auto gone = std::move(tx); }
         seen.push_back(outcome(rx.try_recv()));
         return seen;
       },
       {"channel empty", "7", "channel empty", "channel lagged by 1", "9", "channel closed"}},
      {"watch: a new value once, then nothing new",
       [] {
         auto [tx, rx] = watch::channel<int>(0);
         std::vector<std::string> seen{outcome(rx.try_recv())};
         // 6 is replaced by 7 before anyone looks, so the probe sees a single new value and the
         // sequence matches that of a queue.
         tx.send(6);
         tx.send(7);
         seen.push_back(outcome(rx.try_recv()));
         seen.push_back(outcome(rx.try_recv()));
         { auto gone = std::move(tx); }
         seen.push_back(outcome(rx.try_recv()));
         return seen;
       },
       queue_like},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.probe(), c.expected);
  }
}

// A moved-from end is a closed end: nothing dereferences the channel it no longer has.
TEST_F(sync_channels, MovedFromEndsReportClosed) {
  auto [mpsc_tx, mpsc_rx] = mpsc::channel<int>();
  auto [bounded_tx, bounded_rx] = bounded::channel<int>(1);
  auto [oneshot_tx, oneshot_rx] = oneshot::channel<int>();
  auto [broadcast_tx, broadcast_rx] = broadcast::channel<int>(1);
  auto [watch_tx, watch_rx] = watch::channel<int>(0);
  // The tuple keeps the real ends alive for the whole test, so the channels stay open. A Closed
  // below therefore comes from the moved-from object itself and not from a partner that has gone.
  auto kept = std::make_tuple(std::move(mpsc_tx), std::move(mpsc_rx), std::move(bounded_tx),
                              std::move(bounded_rx), std::move(oneshot_tx), std::move(oneshot_rx),
                              std::move(broadcast_tx), std::move(broadcast_rx), std::move(watch_tx),
                              std::move(watch_rx));

  EXPECT_EQ(mpsc_tx.send(1).error().kind, SendFailure::Closed);
  EXPECT_EQ(mpsc_tx.send(1).error().value, 1) << "the value is handed back";
  EXPECT_TRUE(mpsc_tx.is_closed());
  EXPECT_EQ(bounded_tx.try_send(1).error().kind, SendFailure::Closed);
  EXPECT_EQ(bounded_tx.send(root, 1).error().kind, SendFailure::Closed);
  EXPECT_TRUE(oneshot_tx.is_closed());
  EXPECT_EQ(oneshot_tx.closed(root), WaitStatus::Ready);
  EXPECT_EQ(broadcast_tx.send(1).error().kind, SendFailure::Closed);
  EXPECT_EQ(broadcast_tx.receiver_count(), 0u);
  // Subscribing through an empty sender still returns a receiver, and that receiver is closed from
  // the start.
  EXPECT_EQ(broadcast_tx.subscribe().try_recv().error().kind, BroadcastError::Kind::Closed);
  // Sending on the empty watch end has no result to check; it just has to return without touching
  // a channel.
  watch_tx.send(1);
  EXPECT_EQ(watch_tx.receiver_count(), 0u);
  EXPECT_EQ(watch_tx.subscribe().changed(root).error(), RecvError::Closed);

  EXPECT_EQ(mpsc_rx.recv(root).error(), RecvError::Closed);
  EXPECT_EQ(mpsc_rx.try_recv().error(), TryRecvError::Closed);
  EXPECT_EQ(bounded_rx.recv(root).error(), RecvError::Closed);
  // For a oneshot wait the closed state is named Dropped, the same outcome as a sender that went
  // without sending.
  EXPECT_EQ(oneshot_rx.recv(root).error(), OneshotError::Dropped);
  EXPECT_EQ(oneshot_rx.try_recv().error(), TryRecvError::Closed);
  oneshot_rx.close();
  EXPECT_EQ(broadcast_rx.recv(root).error().kind, BroadcastError::Kind::Closed);
  // No change is reported, yet waiting for one fails at once with Closed, so code that polls
  // has_changed() alone would not notice the end.
  EXPECT_FALSE(watch_rx.has_changed());
  EXPECT_EQ(watch_rx.changed(root).error(), RecvError::Closed);
  EXPECT_EQ(watch_rx.try_recv().error(), TryRecvError::Closed);

  // Select gives the index of a ready receiver, and a closed one counts as ready. All five are
  // ready in each of the 50 rounds, so the set fills up just when the choice varies; a select that
  // took the first ready one would leave {0}.
  std::set<std::size_t> ready;
  for (int i = 0; i < 50; ++i)
    ready.insert(*select(root, mpsc_rx, bounded_rx, oneshot_rx, broadcast_rx, watch_rx));
  EXPECT_EQ(ready, (std::set<std::size_t>{0, 1, 2, 3, 4})) << "each is ready at once";
}

TEST_F(sync_channels, ZeroCapacityIsRefused) {
  // Zero is refused with an exception when the channel is made, and one is the smallest capacity
  // allowed. Bounded and broadcast agree on both.
  EXPECT_THROW((void)bounded::channel<int>(0), std::invalid_argument);
  EXPECT_THROW((void)broadcast::channel<int>(0), std::invalid_argument);
  EXPECT_NO_THROW((void)bounded::channel<int>(1));
  EXPECT_NO_THROW((void)broadcast::channel<int>(1));
}

// A receiver that gave up and then waits anyway learns that nothing will come as soon as the
// sender's send fails, as it would from a dropped sender.
TEST_F(sync_channels, FailedOneshotSendWakesAClosedReceiver) {
  struct Case {
    const char* name;
    bool through_select;
  };
  const Case cases[] = {{"recv", false}, {"select", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = oneshot::channel<int>();
    // Closing its own end does not make a later wait return at once: the receiver still parks, as
    // the waiter count below confirms, and has to be woken by the failed send.
    rx.close();
    auto woke = testkit::run_in_task(root, [&rx = rx, &c](const Context& ctx) {
      // The deadline gives the task a way out if the wake-up does not come.
      const Context limited = ctx.child(10s);
      // Select reports readiness and no value, so having any result at all is the success here;
      // the direct receive must name Dropped, since a time-out would be an error too.
      if (c.through_select) return select(limited, rx).has_value();
      return rx.recv(limited).error() == OneshotError::Dropped;
    });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(std::move(tx).send(1).error().kind, SendFailure::Closed);
    auto got = woke.recv(real_time_limit());
    // No result within the real-time limit means the task is still parked. It uses this round's
    // receiver by reference, so the wait is ended through its deadline before the loop moves on.
    if (!got) {
      ADD_FAILURE() << "still waiting after the failed send";
      clock.advance(10s);  // let the wait end at its deadline
      (void)woke.recv(real_time_limit());
      continue;
    }
    EXPECT_TRUE(*got);
  }
}

}  // namespace
}  // namespace kestrival::sync
