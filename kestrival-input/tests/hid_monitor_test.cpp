/*
 * Tests the path from raw HID values to mouse events at two levels. The first calls MonitorCtx's
 * callbacks directly and compares the ordered events left in the channel. The second runs the real
 * monitor thread over a scripted HID layer and a manual clock, so flush and retry periods pass
 * only when a test advances time. The threaded tests first wait for the thread to park on the
 * clock, handle a number of callbacks or end; without that, their checks would race it.
 */
#include "kestrival/input/hid_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "hid_monitor/monitor_ctx.hpp"
#include "kestrival/platform/hid/scripted_fake.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::input {
namespace {

using namespace std::chrono_literals;
using platform::hid::Access;
using platform::hid::DeviceInfo;
using platform::hid::DeviceRef;
using platform::hid::ScriptedHid;
using testing::HasSubstr;
using Button = MouseInputEvent::Button;
using Motion = MouseInputEvent::Motion;
using Reset = MouseInputEvent::Reset;
using Scroll = MouseInputEvent::Scroll;

// HID usage pages. In the tables below, usages 0x30 and 0x31 of the desktop page feed dx and dy,
// and 0x38 feeds the scroll delta.
constexpr std::uint32_t kDesktop = 0x01, kKeyboard = 0x07, kButtons = 0x09;

// An absent built_in flag matches just as 0 does; 1 excludes the device.
DeviceInfo device(std::optional<std::string> product, std::optional<std::int64_t> built_in = {}) {
  DeviceInfo info;
  info.product = std::move(product);
  info.built_in = built_in;
  return info;
}

// Must stay above callback_cases: both are initialised at run time, in order of definition, and
// the table copies this value. Only the product name is needed for a match; the IDs and transport
// show up in the log test.
const DeviceInfo kMouse = [] {
  DeviceInfo info = device("Kestrival Mouse");
  info.vendor_id = 0x1915;
  info.product_id = 0xeeee;
  info.transport = "Bluetooth Low Energy";
  return info;
}();

// Never blocks: it stops at the first failed try_recv, whether the channel is empty or closed.
// Threaded tests therefore have to synchronise with the monitor before they rely on an empty
// result.
std::vector<MouseInputEvent> drain(sync::mpsc::Receiver<MouseInputEvent>& rx) {
  std::vector<MouseInputEvent> got;
  while (auto event = rx.try_recv())
    got.push_back(std::move(*event));
  return got;
}

// Adds no separator, since the captured lines carry their own newline; the expected substrings can
// end in \n to pin the end of a line.
std::string joined(const testkit::LogCapture& log) {
  std::string text;
  for (const auto& line : log.lines())
    text += line;
  return text;
}

std::string to_json(const MouseInputEvent& event) {
  std::string out;
  json::Writer w(out);
  write_json(w, event);
  return out;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to be in the event's own
// namespace; inside the unnamed one it would not be found and failures would not show the JSON.
void PrintTo(const MouseInputEvent& event, std::ostream* os) {
  *os << to_json(event);
}

namespace {

TEST(MouseInputEvent, JsonFormsPutTheKindFirst) {
  EXPECT_EQ(to_json(Button{"sw3", true}), R"({"kind":"button","channel":"sw3","pressed":true})");
  EXPECT_EQ(to_json(Scroll{-1}), R"({"kind":"scroll","delta":-1})");
  EXPECT_EQ(to_json(Motion{12, -3}), R"({"kind":"motion","dx":12,"dy":-3})");
  EXPECT_EQ(to_json(Reset{}), R"({"kind":"reset"})");
}

// The callbacks alone, driven in the order the HID layer would call them.
struct Step {
  // The kind selects the callback; fields that callback does not take keep their defaults and are
  // ignored.
  enum Kind { Match, Remove, Value, Flush } kind;
  DeviceRef device = 0;
  std::uint32_t page = 0, usage = 0;
  std::int64_t value = 0;
  DeviceInfo info = kMouse;
};

Step match(DeviceRef d, DeviceInfo info = kMouse) {
  return {Step::Match, d, 0, 0, 0, info};
}
Step remove(DeviceRef d) {
  return {Step::Remove, d};
}
// Takes 64 bits so that a row can pass values wider than the 32 bits the monitor keeps.
Step value(DeviceRef d, std::uint32_t page, std::uint32_t usage, std::int64_t v) {
  return {Step::Value, d, page, usage, v};
}
Step flush() {
  return {Step::Flush};
}

struct CallbackCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<MouseInputEvent> expect;
};

// Sums clamp: kMax plus 10 stays kMax. A single raw value that is too wide is cut instead, so
// 0xFFFFFFFF reads as -1 and 0x100000000 as 0, which neither scrolls nor presses.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A key's state is shared by all matched interfaces: the event goes out when the first one presses
// and when the last one lets go. Removing an interface counts as letting go of what it held, so
// with left held on 1 and 2 and right on 1 alone, removing 1 releases only right. Reset follows
// only when no matched device remains, and motion not yet flushed is then discarded.
const CallbackCase callback_cases[] = {
    {"buttons and keys map to their channels",
     {match(1), value(1, kButtons, 1, 1), value(1, kButtons, 2, 1), value(1, kButtons, 3, 1),
      value(1, kKeyboard, 0x28, 1), value(1, kKeyboard, 0x2A, 1), value(1, kButtons, 1, 0)},
     {Button{"left", true}, Button{"right", true}, Button{"middle", true}, Button{"sw3", true},
      Button{"sw4", true}, Button{"left", false}}},
    {"other keys, button 4 and other pages are ignored",
     {match(1), value(1, kKeyboard, 0x29, 1), value(1, kButtons, 4, 1), value(1, 0x0C, 0xE9, 1),
      value(1, kDesktop, 0x32, 5), flush()},
     {}},
    {"a repeated press or release sends nothing",
     {match(1), value(1, kButtons, 1, 1), value(1, kButtons, 1, 7), value(1, kButtons, 1, 0),
      value(1, kButtons, 1, 0)},
     {Button{"left", true}, Button{"left", false}}},
    {"two interfaces count as one: first press, last release",
     {match(1), match(2), value(1, kButtons, 1, 1), value(2, kButtons, 1, 1),
      value(1, kButtons, 1, 0), value(2, kButtons, 1, 0)},
     {Button{"left", true}, Button{"left", false}}},
    {"removing the only device releases its keys, then resets",
     {match(1), value(1, kKeyboard, 0x28, 1), value(1, kDesktop, 0x30, 9), remove(1), flush()},
     {Button{"sw3", true}, Button{"sw3", false}, Reset{}}},
    {"removing one of two interfaces keeps a key the other holds",
     {match(1), match(2), value(1, kButtons, 1, 1), value(2, kButtons, 1, 1),
      value(1, kButtons, 2, 1), remove(1)},
     {Button{"left", true}, Button{"right", true}, Button{"right", false}}},
    {"removing an unknown device does nothing", {match(1), remove(9)}, {}},
    {"motion is summed until the flush; a still period sends nothing",
     {match(1), value(1, kDesktop, 0x30, 5), value(1, kDesktop, 0x30, -2),
      value(1, kDesktop, 0x31, 3), flush(), flush()},
     {Motion{3, 3}}},
    {"motion saturates at the 32-bit limits",
     {match(1), value(1, kDesktop, 0x30, kMax), value(1, kDesktop, 0x30, 10),
      value(1, kDesktop, 0x31, std::numeric_limits<std::int32_t>::min()),
      value(1, kDesktop, 0x31, -1), flush()},
     {Motion{kMax, std::numeric_limits<std::int32_t>::min()}}},
    {"values keep their low 32 bits",
     {match(1), value(1, kDesktop, 0x38, 0xFFFFFFFF), value(1, kDesktop, 0x38, 0x100000000),
      value(1, kButtons, 1, 0x100000000)},
     {Scroll{-1}}},
    {"the wheel goes at once; 0 sends nothing",
     {match(1), value(1, kDesktop, 0x38, 0), value(1, kDesktop, 0x38, 2),
      value(1, kDesktop, 0x38, -1)},
     {Scroll{2}, Scroll{-1}}},
    {"built-in devices and other products are never matched",
     {match(1, device("Kestrival Mouse", 1)), match(2, device("Other Mouse")),
      match(3, device("kestrival mouse")), match(4, device(std::nullopt)), value(1, kButtons, 1, 1),
      value(2, kButtons, 1, 1), value(3, kButtons, 1, 1), value(4, kButtons, 1, 1), remove(1)},
     {}},
    {"a built-in flag of 0 does not exclude",
     {match(1, device("Kestrival Mouse", 0)), value(1, kButtons, 3, 1)},
     {Button{"middle", true}}},
};

// Each row gets a new channel and a new MonitorCtx, so no held key or unsent motion leaks into the
// next. The callbacks run on this thread, which lets drain compare the full list without waiting.
TEST(HidMonitorCallbacks, Table) {
  for (const auto& c : callback_cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = sync::mpsc::channel<MouseInputEvent>();
    hid_monitor::MonitorCtx state(std::move(tx));
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Match:
          state.device_matched(s.device, s.info);
          break;
        case Step::Remove:
          state.device_removed(s.device);
          break;
        case Step::Value:
          state.input_value({s.device, s.page, s.usage, s.value});
          break;
        case Step::Flush:
          state.flush_motion();
          break;
      }
    }
    EXPECT_EQ(drain(rx), c.expect);
  }
}

// IDs are logged in decimal, so 0x1915 appears as 6421 and 0xeeee as 61166, while device
// references are logged in hex.
TEST(HidMonitorCallbacks, LogsTheLockedDeviceOnceAndItsRemoval) {
  testkit::LogCapture log("kestrival_input=debug");
  auto [tx, rx] = sync::mpsc::channel<MouseInputEvent>();
  hid_monitor::MonitorCtx state(std::move(tx));
  state.device_matched(0x2a, kMouse);
  state.device_matched(0x3b, device("Kestrival Mouse"));
  state.device_removed(0x2a);
  EXPECT_THAT(joined(log), HasSubstr("HID 监听已锁定 Kestrival 设备: product=\"Kestrival Mouse\", "
                                     "transport=\"Bluetooth Low Energy\", vid=Some(6421), "
                                     "pid=Some(61166)\n"));
  // From the second device, which has neither transport nor IDs: a missing transport prints as
  // empty quotes, missing IDs as None.
  EXPECT_THAT(joined(log), HasSubstr("transport=\"\", vid=None, pid=None\n"));
  EXPECT_THAT(joined(log), HasSubstr("Kestrival HID 设备已移除: 0x2a\n"));
}

// Nobody listens once the engine has let go of its receiver; the callbacks still keep track of
// the device, so its removal is still seen.
TEST(HidMonitorCallbacks, AGoneReceiverStopsNoBookkeeping) {
  testkit::LogCapture log("kestrival_input=debug");
  auto [tx, rx] = sync::mpsc::channel<MouseInputEvent>();
  hid_monitor::MonitorCtx state(std::move(tx));
  { auto gone = std::move(rx); }
  state.device_matched(1, kMouse);
  // Leaves a key held, so that the removal below has a release to send into the closed channel as
  // well.
  state.input_value({1, kButtons, 1, 1});
  state.input_value({1, kDesktop, 0x30, 4});
  state.flush_motion();
  state.device_removed(1);
  // The device is already forgotten, so this second removal must add no log line; the count of 1
  // below checks it.
  state.device_removed(1);
  EXPECT_EQ(log.lines_with("HID 监听已锁定 Kestrival 设备").size(), 1u);
  EXPECT_EQ(log.lines_with("Kestrival HID 设备已移除: 0x1").size(), 1u);
}

// The monitor thread over the scripted HID layer, on a manual clock.
struct HidMonitorThread : testkit::ManualClockTest {
  // The fixture keeps its own sender beside the thread's, so the channel closes only after both
  // are gone.
  HidMonitorHandle start() { return HidMonitorHandle::start(hid, clock, channel.first); }

  // The next event, waited for in real time.
  MouseInputEvent next() {
    // The limit is in real time because the manual clock stands still while the test waits. On a
    // timeout the test is marked failed and a default event is returned, so the caller never reads
    // an empty optional.
    auto event = rx.recv(testkit::real_time_limit());
    EXPECT_TRUE(event.has_value());
    return event ? *event : MouseInputEvent{};
  }

  // Tests hold the monitor handle as a local, so its thread has ended before this is destroyed.
  ScriptedHid hid;
  std::pair<sync::mpsc::Sender<MouseInputEvent>, sync::mpsc::Receiver<MouseInputEvent>> channel =
      sync::mpsc::channel<MouseInputEvent>();
  // Refers to the receiving half alone, so a test can move channel.first away and still read here.
  sync::mpsc::Receiver<MouseInputEvent>& rx = channel.second;
};

TEST_F(HidMonitorThread, ScriptedMouseBecomesEventsWithMotionCoalescedPerFlush) {
  const DeviceRef mouse = hid.plug(kMouse);
  const DeviceRef other = hid.plug(device("Other Mouse"));
  auto monitor = start();
  ASSERT_TRUE(hid.wait_callbacks(1));  // the mouse, reported once scheduled
  ASSERT_TRUE(clock.wait_for_waiters(1));

  // From a device that was not matched: no event for it is expected below.
  hid.send_value(other, kButtons, 1, 1);
  hid.send_value(mouse, kButtons, 1, 1);
  hid.send_value(mouse, kDesktop, 0x30, 5);
  hid.send_value(mouse, kDesktop, 0x30, -2);
  hid.send_value(mouse, kDesktop, 0x31, 3);
  hid.send_value(mouse, kDesktop, 0x38, -1);
  // The count runs from the start: 1 match plus the mouse's 5 values.
  ASSERT_TRUE(hid.wait_callbacks(6));
  EXPECT_EQ(next(), MouseInputEvent(Button{"left", true}));
  // The scroll overtakes the motion sent before it, because buttons and wheel go out at once while
  // motion is held for the flush.
  EXPECT_EQ(next(), MouseInputEvent(Scroll{-1}));
  // The thread has to be parked before time moves; otherwise it could set its deadline from the
  // later time and the 25 ms steps would miss the flush.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(24ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_TRUE(drain(rx).empty());  // motion waits for the flush
  // Completes the 25 ms period: dx is 5 - 2 = 3 and dy is 3, sent as one event.
  clock.advance(1ms);
  EXPECT_EQ(next(), MouseInputEvent(Motion{3, 3}));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(25ms);  // a still period
  ASSERT_TRUE(clock.wait_for_waiters(1));

  hid.send_value(mouse, kKeyboard, 0x2A, 1);
  hid.unplug(mouse);  // with the left button and SW4 still held
  // The 6 from before, the SW4 press and the removal.
  ASSERT_TRUE(hid.wait_callbacks(8));
  EXPECT_EQ(next(), MouseInputEvent(Button{"sw4", true}));
  EXPECT_EQ(next(), MouseInputEvent(Button{"left", false}));
  EXPECT_EQ(next(), MouseInputEvent(Button{"sw4", false}));
  EXPECT_EQ(next(), MouseInputEvent(Reset{}));
  EXPECT_TRUE(drain(rx).empty());

  monitor.stop();
  EXPECT_FALSE(hid.manager_exists());  // unscheduled, closed and released
  monitor.stop();                      // a second stop does nothing
}

// Trace of the answers: Unknown leads to the one request, the check after it says Denied, the
// check at 3 s is Denied again, and the one at 6 s is Granted. The manager is not created while
// access is missing.
TEST_F(HidMonitorThread, WaitsForAccessAskingOnceThenChecksEveryRetryPeriod) {
  hid.set_access_answers({Access::Unknown, Access::Denied, Access::Denied, Access::Granted});
  hid.plug(kMouse);
  auto monitor = start();
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(hid.access_requests(), 1u);
  EXPECT_EQ(hid.access_checks(), 2u);
  EXPECT_FALSE(hid.manager_exists());
  // One millisecond short of the 3 s period, so the number of checks must not move yet.
  clock.advance(2999ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(hid.access_checks(), 2u);
  clock.advance(1ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(hid.access_checks(), 3u);
  clock.advance(3s);
  ASSERT_TRUE(hid.wait_callbacks(1));  // granted: the mouse is matched
  EXPECT_EQ(hid.access_requests(), 1u);
}

TEST_F(HidMonitorThread, StopDuringTheAccessWaitEndsAtOnceWithoutEvents) {
  hid.set_access_answers({Access::Denied});
  auto monitor = start();
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(hid.access_requests(), 0u);  // denied is not unknown: no prompt
  // The clock is never advanced here, so stop itself has to wake the waiting thread.
  monitor.stop();
  EXPECT_FALSE(hid.manager_exists());
  { auto ours = std::move(channel.first); }  // the thread has released its sender too
  // Closed rather than empty proves two things: no event was queued, and no sender is left.
  EXPECT_EQ(rx.try_recv().error(), sync::TryRecvError::Closed);
}

TEST_F(HidMonitorThread, ManagerCreationFailureEndsTheThread) {
  testkit::LogCapture log("kestrival_input=info");
  hid.set_create_fails(true);
  auto monitor = start();
  // Comes before stop, which shows that the thread ends by itself, and before the log is read, so
  // the message has been written by then.
  ASSERT_TRUE(testkit::no_live_threads());
  EXPECT_THAT(joined(log), HasSubstr("IOHIDManagerCreate 返回空，无法启动硬件按键监听"));
  monitor.stop();
}

TEST_F(HidMonitorThread, OpenFailureIsLoggedOnceAndRetriedEveryPeriod) {
  testkit::LogCapture log("kestrival_input=info");
  // Attempts fall at 0 s, 3 s and 6 s. Each failed open is paired with a close before the next
  // wait.
  hid.set_open_results({-536870203, -536870203, 0});  // kIOReturnNotPermitted twice, then open
  hid.plug(kMouse);
  auto monitor = start();
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(hid.open_calls(), 1u);
  EXPECT_EQ(hid.close_calls(), 1u);
  clock.advance(3s);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(hid.open_calls(), 2u);
  EXPECT_EQ(hid.close_calls(), 2u);
  clock.advance(3s);
  ASSERT_TRUE(hid.wait_callbacks(1));
  EXPECT_EQ(hid.open_calls(), 3u);
  const std::string text = joined(log);
  const std::string warning = "无法打开 Kestrival HID 监听 (ret=0xe00002c5)";
  EXPECT_THAT(text, HasSubstr(warning));
  // Equal first and last positions mean a single warning for two failures. The check above is
  // needed too, as a missing text would make both npos.
  EXPECT_EQ(text.find(warning), text.rfind(warning));
}

TEST_F(HidMonitorThread, DroppingTheHandleStopsTheThread) {
  hid.plug(kMouse);
  {
    auto monitor = start();
    ASSERT_TRUE(hid.wait_callbacks(1));
    // Shows that a manager did exist, so its absence after the scope means it was torn down.
    EXPECT_TRUE(hid.manager_scheduled());
  }
  EXPECT_FALSE(hid.manager_exists());
  // No grace time: the handle's destructor must have waited for the thread to end.
  EXPECT_TRUE(testkit::no_live_threads(0ms));
}

}  // namespace
}  // namespace kestrival::input
