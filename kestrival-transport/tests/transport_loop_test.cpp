// The transport loop against a simulated mouse: attempts, retries and stops.
#include "kestrival/transport/transport_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "kestrival/base/log.hpp"
#include "kestrival/transport/ble_macos/client.hpp"
#include "radio_fixture.hpp"

namespace kestrival::transport {
namespace {

using namespace std::chrono_literals;
using testing::cbuuid;
using testing::identifier;
namespace cb = platform::corebluetooth;

using testing::kMouseId;
const std::vector<std::uint8_t> kFormat{0x01, 0x01, 0x80, 0x3E, 0x10, 0x27, 0x28, 0x00};

// The kind of an event, and its text where it has one.
std::string kind_of(const TransportEvent& event) {
  struct Kind {
    std::string operator()(const event::Connecting& e) { return "Connecting " + e.text; }
    std::string operator()(const event::Connected&) { return "Connected"; }
    std::string operator()(const event::Disconnected& e) { return "Disconnected " + e.text; }
    std::string operator()(const event::AudioPacket&) { return "Audio"; }
    std::string operator()(const event::Status&) { return "Status"; }
    std::string operator()(const event::Log&) { return "Log"; }
  };
  return std::visit(Kind{}, event);
}

const std::string kConnecting = "Connecting 正在搜索并连接 Kestrival Mouse (BLE)…";
const std::string kNotFound =
    "Disconnected device not found: 未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）";

// Records log lines for the test's duration.
class LogCapture {
 public:
  LogCapture() {
    log::set_filter(*log::Filter::parse("kestrival_transport=info"));
    log::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() {
    log::set_sink({});
    log::set_filter(log::Filter::default_filter());
  }
  bool has(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

template <class Base>
class LoopTest : public Base {
 protected:
  // A failed test may leave its loop running: end it before the radio and clock go.
  void TearDown() override {
    stop_tx.send(true);
    touchpad.reset();
    if (ended) (void)ended->recv(testkit::real_time_limit());
    Base::TearDown();
  }

  void start(std::optional<std::string> target = std::string(kMouseId)) {
    auto [events_tx, events_rx] = sync::mpsc::channel<TransportEvent>();
    events.emplace(std::move(events_rx));
    ended = testkit::run_in_task(
        this->root, [this, target, events_tx = std::move(events_tx),
                     stop = stop_tx.subscribe()](const sync::Context& ctx) mutable {
          run_transport_loop(ctx, target, std::move(events_tx), std::move(stop), this->timings);
          return true;
        });
  }

  std::string next() {
    auto event = events->recv(testkit::real_time_limit());
    if (!event) {
      ADD_FAILURE() << "no event: " << sync::display(event.error());
      return "none";
    }
    // Held like the engine holds it: dropping it would end the session.
    if (auto* connected = std::get_if<event::Connected>(&*event)) {
      touchpad.emplace(std::move(connected->touchpad));
    }
    return kind_of(*event);
  }

  // The loop returned and sends nothing more.
  void expect_ended() {
    ASSERT_TRUE(ended && ended->recv(testkit::real_time_limit()));
    auto event = events->recv(testkit::real_time_limit());
    EXPECT_FALSE(event) << kind_of(*event);
  }

  std::shared_ptr<cb::SimDevice> add_mouse() {
    server->set_value(AUDIO_INFO_UUID, kFormat);
    server->set_value(BATTERY_LEVEL_UUID, {90});
    auto device = this->add_device(
        {identifier(kMouseId), std::string("Kestrival Mouse"), testing::mouse_services()}, server);
    device->start_advertising({"Kestrival Mouse", std::vector{cbuuid(AUDIO_SERVICE_UUID)}}, 20ms);
    return device;
  }

  std::shared_ptr<testing::TableServer> server = std::make_shared<testing::TableServer>();
  sync::watch::Sender<bool> stop_tx = sync::watch::channel(false).first;
  std::optional<sync::mpsc::Receiver<TransportEvent>> events;
  std::optional<sync::oneshot::Receiver<bool>> ended;
  std::optional<sync::bounded::Sender<TouchpadRequest>> touchpad;
  LogCapture logs;
};

class transport_loop : public LoopTest<testing::LiveRadioTest> {
 protected:
  transport_loop() {
    // Short pauses and a short search, which a search without a mouse waits out; every other
    // limit is the real one, which only a fault reaches, however slowly the machine runs.
    timings = Timings{}.paced(0.01);
    timings.session_find = 150ms;
    timings.retry_pause = 50ms;
  }
};

TEST_F(transport_loop, AStopAlreadyRaisedMeansNoAttempt) {
  stop_tx.send(true);
  start();
  expect_ended();
  EXPECT_TRUE(logs.has("transport loop stopped"));
}

TEST_F(transport_loop, WithoutAMouseEverySearchFailsAndIsTriedAgain) {
  start();
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(next(), kConnecting);
    EXPECT_EQ(next(), kNotFound);
  }
  EXPECT_TRUE(logs.has("BLE session ended: device not found: "));
  stop_tx.send(true);
  // The loop searches again 50 ms after a failed search: one it began before it saw the stop may
  // still report. Nothing else comes, and the loop ends.
  ASSERT_TRUE(ended && ended->recv(testkit::real_time_limit()));
  std::vector<std::string> after_the_stop;
  while (auto event = events->recv(testkit::real_time_limit()))
    after_the_stop.push_back(kind_of(*event));
  const std::vector<std::string> search{kConnecting, kNotFound};
  EXPECT_TRUE(after_the_stop.size() <= search.size() &&
              std::equal(after_the_stop.begin(), after_the_stop.end(), search.begin()))
      << "not the start of a search's reports: " << ::testing::PrintToString(after_the_stop);
}

TEST_F(transport_loop, ALostLinkIsReportedAndTheMouseReconnected) {
  timings.session_find = 1h;  // the mouse is there to be found
  auto mouse = add_mouse();
  start();
  EXPECT_EQ(next(), kConnecting);
  EXPECT_EQ(next(), "Status");
  EXPECT_EQ(next(), "Connected");
  EXPECT_EQ(next(), "Log");
  mouse->notify(cbuuid(AUDIO_STREAM_UUID), {1, 2, 3});
  EXPECT_EQ(next(), "Audio");
  mouse->disconnect_all(cb::CBError{cb::kPeerDisconnected, "Connection lost."});
  EXPECT_EQ(next(), "Disconnected bluetooth error: BLE 连接已断开: Connection lost.");
  EXPECT_EQ(next(), kConnecting);
  EXPECT_EQ(next(), "Status");
  EXPECT_EQ(next(), "Connected");
  EXPECT_EQ(next(), "Log");
  // A stop while pumping: the session's stop path, then the loop's end, no Disconnected.
  stop_tx.send(true);
  expect_ended();
}

TEST_F(transport_loop, AStopDuringThePauseEndsTheLoopAtOnce) {
  timings.retry_pause = 1h;
  start();
  EXPECT_EQ(next(), kConnecting);
  EXPECT_EQ(next(), kNotFound);
  stop_tx.send(false);  // any change during the pause ends it
  expect_ended();
}

// A change to false ends the set-up under way without an error; the loop pauses and tries again.
TEST_F(transport_loop, AStopSignalChangedToFalseDuringSetUpLeadsToANewAttempt) {
  timings.session_find = 1h;
  start();
  EXPECT_EQ(next(), kConnecting);
  stop_tx.send(false);
  EXPECT_EQ(next(), kConnecting) << "no Disconnected, and a new attempt after the pause";
  stop_tx.send(true);
  expect_ended();
}

TEST_F(transport_loop, AStopSenderThatGoesAwayEndsTheLoop) {
  timings.retry_pause = 1h;
  start();
  EXPECT_EQ(next(), kConnecting);
  EXPECT_EQ(next(), kNotFound);
  stop_tx = sync::watch::channel(false).first;
  expect_ended();
}

// The product's own figures on a ManualClock: the 3 s pause between attempts, and the worker's
// 450 ms tick that ends a search at most one tick after its limit.
class transport_real_figures : public LoopTest<testing::RadioTest> {};

TEST_F(transport_real_figures, ThreeSecondRetryAndTheWorkersTick) {
  ASSERT_EQ(timings.retry_pause, 3s);
  ASSERT_EQ(timings.worker_tick, 450ms);

  radio->set_powered(false);  // each attempt fails at once
  start();
  EXPECT_EQ(next(), kConnecting);
  EXPECT_EQ(next(), "Disconnected bluetooth error: macOS 蓝牙未开启，请先打开系统蓝牙");
  // Only the loop's pause waits on the clock now; woken early, it would try again, report its
  // attempt and wait once more before the test looks.
  ASSERT_TRUE(radio->wait_idle());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_EQ(clock.waiters(), 1u);
  clock.advance(3s - 1ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(events->recv(root.child(0s))) << "an attempt before the pause's end";
  clock.advance(1ms);
  EXPECT_EQ(next(), kConnecting);
  stop_tx.send(true);  // the attempt under way may still fail and report before it is seen
  ASSERT_TRUE(ended->recv(testkit::real_time_limit()));

  radio->set_powered(true);
  auto client = ble_macos::MacBleClient::spawn(root, timings);
  ASSERT_TRUE(client);
  const auto asked_at = clock.now();
  auto pending = client->find_kestrival(std::nullopt, 1s);
  // The clock moves on in 50 ms steps, each once the worker's tick is the only wait again.
  decltype(pending.wait(root)) found;
  for (;;) {
    ASSERT_TRUE(radio->wait_idle());
    ASSERT_TRUE(clock.wait_for_waiters(1));
    found = pending.wait(root.child(0s));
    if (found) break;
    ASSERT_LT(clock.now() - asked_at, 2s) << "the search outlived its limit by more than a tick";
    clock.advance(50ms);
  }
  const auto waited = clock.now() - asked_at;
  EXPECT_EQ(found->error().kind, TransportError::Kind::DeviceNotFound);
  EXPECT_GE(waited, 1s);
  EXPECT_LE(waited, 1s + 450ms);
}

}  // namespace
}  // namespace kestrival::transport
