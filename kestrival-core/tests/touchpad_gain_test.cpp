// The touch-pad gain request: who may take it, and how each answer or its absence reads.
#include "kestrival/core/engine/control/touchpad_gain.hpp"

#include <gtest/gtest.h>

#include "kestrival/testkit/threads.hpp"

namespace kestrival::core::engine {
namespace {

using namespace std::chrono_literals;
using transport::ConnectedDeviceInfo;
using transport::TouchpadRequest;

// Written in lower case, which matters: the table below expects the same address in upper case to
// be refused.
constexpr std::string_view kAddress = "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

TEST(engine_touchpad_gain, OnlyGainsOneToEightPass) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int gain = 0; gain <= 255; ++gain) {
    SCOPED_TRACE(gain);
    const auto error = check_touchpad_gain(static_cast<std::uint8_t>(gain));
    if (gain >= 1 && gain <= 8) {
      EXPECT_FALSE(error);
    } else {
      // The text gives the range as factors: gain 1 is 0.5× and gain 8 is 4×.
      EXPECT_EQ(error, "指针倍率须在 0.5× 至 4× 之间");
    }
  }
  // No gain means a plain read, so there is no range to check.
  EXPECT_FALSE(check_touchpad_gain(std::nullopt));
}

TEST(engine_touchpad_gain, TheConnectedSessionOfThatAddressTakesTheRequest) {
  auto [tx, rx] = sync::bounded::channel<TouchpadRequest>(4);
  const ConnectedDeviceInfo mouse{"Kestrival Mouse", std::string(kAddress),
                                  transport::ActiveTransport::Ble, true};
  // Differs from the first device in one flag, so a refusal can come from nothing else.
  ConnectedDeviceInfo old_firmware = mouse;
  old_firmware.supports_touchpad_gain = false;
  const std::optional<TouchpadSender> sender = tx, no_sender;
  const std::optional<ConnectedDeviceInfo> connected = mouse, none, old = old_firmware;

  struct Case {
    const char* name;
    TouchpadLink link;
    std::string_view address;
    std::optional<std::string> error;
  };
  // The link holds the device, the sender and whether audio is paused. The row with both old
  // firmware and a pause fixes the order of the checks: the pause is reported first, so the user
  // is not told to update a mouse that cannot take the request.
  const Case cases[] = {
      {"connected", {connected, sender, false}, kAddress, std::nullopt},
      {"nothing connected", {none, sender, false}, kAddress, "请先连接鼠标"},
      {"another mouse",
       {connected, sender, false},
       "5f1c2a3b-0000-4f60-8a7b-9c0d1e2f3a4b",
       "请先连接鼠标"},
      {"upper-case address",
       {connected, sender, false},
       "5F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",
       "请先连接鼠标"},
      {"audio paused", {connected, sender, true}, kAddress, "请先连接鼠标"},
      {"old firmware", {old, sender, false}, kAddress, "请先更新鼠标固件"},
      {"old firmware, paused", {old, sender, true}, kAddress, "请先连接鼠标"},
      {"no sender", {connected, no_sender, false}, kAddress, "鼠标已断开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = touchpad_sender_for(c.link, c.address);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      EXPECT_TRUE(got);
    }
  }
}

class engine_touchpad_request : public testkit::ManualClockTest {
 protected:
  // The references below bind to this pair, so it must be declared before them. The capacity of 4
  // is what the full-queue test fills.
  std::pair<TouchpadSender, sync::bounded::Receiver<TouchpadRequest>> channel =
      sync::bounded::channel<TouchpadRequest>(4);
  TouchpadSender& tx = channel.first;
  sync::bounded::Receiver<TouchpadRequest>& rx = channel.second;
};

TEST_F(engine_touchpad_request, TheSessionsAnswerIsTheOutcome) {
  // The request blocks until it is answered, so it runs in a task while this thread plays the
  // session and replies.
  auto got = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return request_touchpad_gain(ctx, tx, 5); });
  // The limit is in real time, so a request that never arrives fails the test instead of hanging
  // it.
  auto request = rx.recv(testkit::real_time_limit());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->gain, 5);
  // Sending uses up the reply, hence the move: a request can be answered once.
  ASSERT_TRUE(std::move(request->reply).send(std::uint8_t{5}));
  auto answer = got.recv(testkit::real_time_limit());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::uint8_t{5});

  got = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return request_touchpad_gain(ctx, tx, 3); });
  request = rx.recv(testkit::real_time_limit());
  ASSERT_TRUE(request);
  // The session's error text must reach the caller unchanged, not be replaced by a general one.
  ASSERT_TRUE(std::move(request->reply).send(fail(std::string("读写触控板设置超时"))));
  answer = got.recv(testkit::real_time_limit());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, fail(std::string("读写触控板设置超时")));
}

TEST_F(engine_touchpad_request, ANullGainOnlyReads) {
  auto got = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return request_touchpad_gain(ctx, tx, std::nullopt); });
  auto request = rx.recv(testkit::real_time_limit());
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->gain);
  ASSERT_TRUE(std::move(request->reply).send(std::uint8_t{2}));
  auto answer = got.recv(testkit::real_time_limit());
  // The first check says the task delivered its result, the second that this result is a value and
  // not an error.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, 2);
}

TEST_F(engine_touchpad_request, NoAnswerInTenSecondsTimesOut) {
  auto got = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return request_touchpad_gain(ctx, tx, 4); });
  // The request must already be waiting on the manual clock. Advanced earlier, the ten seconds
  // would be counted from the later time and the request would not time out.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // At 9999 ms the request is still pending, and the last millisecond completes the ten seconds.
  clock.advance(10s - 1ms);
  EXPECT_EQ(got.try_recv().error(), sync::TryRecvError::Empty);
  clock.advance(1ms);
  auto answer = got.recv(testkit::real_time_limit());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, fail(std::string("鼠标设置请求超时")));
}

TEST_F(engine_touchpad_request, ARequestDroppedByTheEndedSessionReadsDisconnected) {
  auto got = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return request_touchpad_gain(ctx, tx, 4); });
  // Once the task waits for its answer, the request is in the queue, so dropping the receiver
  // destroys it together with its reply.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  { auto gone = std::move(rx); }  // the session ends with the request still queued
  auto answer = got.recv(testkit::real_time_limit());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, fail(std::string("鼠标已断开")));
}

TEST_F(engine_touchpad_request, AFullOrClosedQueueFailsAtOnceWithTheChannelsText) {
  // Keeps the answer ends alive, so the four queued requests stay ordinary ones that someone still
  // waits for.
  std::vector<sync::oneshot::Receiver<TouchpadRequest::Answer>> waiting;
  for (int i = 0; i < 4; ++i) {
    auto [reply, answer] = sync::oneshot::channel<TouchpadRequest::Answer>();
    ASSERT_TRUE(tx.try_send({std::move(reply), 2}));
    waiting.push_back(std::move(answer));
  }
  // Called on the test's own thread: a full queue must fail at once, and a call that waited would
  // hang here, as nobody advances the clock.
  EXPECT_EQ(request_touchpad_gain(root, tx, 2), fail(std::string("no available capacity")));
  { auto gone = std::move(rx); }
  // The queue was full when its receiver went, and the closed state is what gets reported.
  EXPECT_EQ(request_touchpad_gain(root, tx, 2), fail(std::string("channel closed")));
}

}  // namespace
}  // namespace kestrival::core::engine
