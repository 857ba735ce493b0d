/*
 * Runs serve_touchpad_requests against operations written in the test, with no radio behind them.
 * A request travels through a bounded channel together with a oneshot reply sender; serving calls
 * the operation with the requested gain, judges its outcome and sends the answer, which answer_of
 * collects. The first two tests serve on their own thread, so they queue everything and drop the
 * sender beforehand. The last one serves in a task while the test moves a manual clock.
 */
#include "kestrival/transport/touchpad.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "kestrival/testkit/threads.hpp"
#include "touchpad_answer.hpp"

namespace kestrival::transport {
namespace {

using testing::answer_of;

using namespace std::chrono_literals;
using Outcome = std::optional<Result<std::vector<std::uint8_t>, TransportError>>;
using touchpad_service = testkit::ManualClockTest;

struct Call {
  std::optional<std::uint8_t> gain;
  bool operator==(const Call&) const = default;
};

// An operation that answers from a script and records what it was asked.
TouchpadOperation scripted(std::deque<Outcome>& answers, std::vector<Call>& calls) {
  // Both containers are captured by reference and must outlive the operation. The script needs one
  // entry per expected call, because front() on an empty deque is undefined.
  return [&answers, &calls](const sync::Context&, std::optional<std::uint8_t> gain) {
    calls.push_back({gain});
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  };
}

TEST_F(touchpad_service, JudgesEveryReadBack) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> gain;
    Outcome outcome;
    TouchpadRequest::Answer expect;
  };
  using Bytes = std::vector<std::uint8_t>;
  const std::string invalid(kTouchpadInvalidReadBack);
  // With no gain requested, 1, 5 and 8 are accepted while 0 and 9 are refused, and the read-back
  // must be exactly one byte. With a gain requested the byte must also match it: set 3, read 4
  // fails. An empty outcome means the time limit passed; an error inside the outcome is answered
  // with its display text.
  const Case cases[] = {
      {"set 3, reads 3", 3, Bytes{3}, 3},
      {"set 3, reads 4", 3, Bytes{4}, fail(invalid)},
      {"read only, 5", std::nullopt, Bytes{5}, 5},
      {"read only, 1", std::nullopt, Bytes{1}, 1},
      {"read only, 8", std::nullopt, Bytes{8}, 8},
      {"read 0", std::nullopt, Bytes{0}, fail(invalid)},
      {"read 9", std::nullopt, Bytes{9}, fail(invalid)},
      {"two bytes", std::nullopt, Bytes{2, 2}, fail(invalid)},
      {"empty", std::nullopt, Bytes{}, fail(invalid)},
      {"limit passed", 2, std::nullopt, fail(std::string(kTouchpadTimedOut))},
      {"worker error", 2,
       Result<Bytes, TransportError>(fail(TransportError::bluetooth("写入特征值失败: x"))),
       fail(std::string("bluetooth error: 写入特征值失败: x"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<Outcome> answers{c.outcome};
    std::vector<Call> calls;
    auto operation = scripted(answers, calls);
    auto [tx, rx] = sync::bounded::channel<TouchpadRequest>(kTouchpadRequestCapacity);
    auto [reply_tx, reply_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
    // Queued before the sender is destroyed below: serving runs on this thread and ends only when
    // no further request can arrive.
    ASSERT_TRUE(tx.try_send(TouchpadRequest{std::move(reply_tx), c.gain}));
    { auto gone = std::move(tx); }
    serve_touchpad_requests(root, rx, operation, 8s);  // returns once the channel is empty
    EXPECT_EQ(calls, std::vector<Call>{{c.gain}});
    EXPECT_EQ(answer_of(reply_rx), c.expect);
  }
}

TEST_F(touchpad_service, SkipsARequesterThatGaveUpAndKeepsOrder) {
  // Two outcomes for three requests: the abandoned one must not use up an outcome.
  std::deque<Outcome> answers{std::vector<std::uint8_t>{4}, std::vector<std::uint8_t>{6}};
  std::vector<Call> calls;
  auto operation = scripted(answers, calls);
  auto [tx, rx] = sync::bounded::channel<TouchpadRequest>(kTouchpadRequestCapacity);
  auto [first_tx, first_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
  auto [gone_tx, gone_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
  auto [last_tx, last_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
  ASSERT_TRUE(tx.try_send(TouchpadRequest{std::move(first_tx), 4}));
  ASSERT_TRUE(tx.try_send(TouchpadRequest{std::move(gone_tx), 7}));
  ASSERT_TRUE(tx.try_send(TouchpadRequest{std::move(last_tx), std::nullopt}));
  // Closed while its request is still queued, so serving finds the requester gone when it gets
  // there.
  gone_rx.close();
  { auto gone = std::move(tx); }
  serve_touchpad_requests(root, rx, operation, 8s);
  // Gain 7 never reaches the operation, so the second outcome, 6, goes to the last requester.
  EXPECT_EQ(calls, (std::vector<Call>{{4}, {std::nullopt}}));
  EXPECT_EQ(answer_of(first_rx), TouchpadRequest::Answer(4));
  EXPECT_EQ(answer_of(last_rx), TouchpadRequest::Answer(6));
}

TEST_F(touchpad_service, AnOperationThatNeverEndsTimesOutAtTheLimit) {
  TouchpadOperation operation = [](const sync::Context& ctx,
                                   std::optional<std::uint8_t>) -> Outcome {
    auto [never_tx, never_rx] = sync::oneshot::channel<int>();
    // never_tx stays alive, so only the context can end this wait. Any error other than a timeout
    // would yield byte 1, which does not match the requested 2 and would change the answer.
    if (never_rx.recv(ctx).error() == sync::OneshotError::TimedOut) return std::nullopt;
    return std::vector<std::uint8_t>{1};
  };
  auto [tx, rx] = sync::bounded::channel<TouchpadRequest>(kTouchpadRequestCapacity);
  auto [reply_tx, reply_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
  ASSERT_TRUE(tx.try_send(TouchpadRequest{std::move(reply_tx), 2}));
  auto served = testkit::run_in_task(root, [&](const sync::Context& ctx) {
    serve_touchpad_requests(ctx, rx, operation, 8s);
    return true;
  });
  // The clock may move only once the operation is waiting; time advanced earlier would not count
  // towards the 8 s limit.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(8s - 1ms);
  // A zero limit polls without waiting: at 7.999 s there is no answer yet.
  EXPECT_FALSE(reply_rx.recv(root.child(0s)));
  clock.advance(1ms);
  EXPECT_EQ(answer_of(reply_rx), TouchpadRequest::Answer(fail(std::string(kTouchpadTimedOut))));
  { auto gone = std::move(tx); }
  // Dropping the sender lets serving return. The task uses rx and operation by reference, so it
  // has to finish before they go out of scope.
  EXPECT_TRUE(served.recv(testkit::real_time_limit()));
}

}  // namespace
}  // namespace kestrival::transport
