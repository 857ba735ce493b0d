// One GATT audio session against a simulated mouse, from its search to its end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "kestrival/base/crypto.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/transport/ble_macos/records.hpp"
#include "kestrival/transport/ble_macos/session.hpp"
#include "radio_fixture.hpp"
#include "touchpad_answer.hpp"

namespace kestrival::transport::ble_macos {
namespace {

using namespace std::chrono_literals;
using testing::cbuuid;
using testing::identifier;
namespace cb = platform::corebluetooth;

using testing::kMouseId;
// The format a session accepts; the set-up fault cases send shorter, longer and empty values
// instead.
const Bytes kFormat{0x01, 0x01, 0x80, 0x3E, 0x10, 0x27, 0x28, 0x00};
const cb::CBError kLinkLost{cb::kPeerDisconnected,
                            "The specified device has disconnected from us."};

// One line per event, for order checks.
std::string describe(const TransportEvent& event) {
  // std::visit needs an overload for each alternative, so a new event type stops the build here
  // until it has its line.
  struct Describe {
    std::string operator()(const event::Connecting& e) { return "Connecting " + e.text; }
    std::string operator()(const event::Connected& e) {
      return fmt::format("Connected {} {} touchpad={}", e.info.name, e.info.address,
                         e.info.supports_touchpad_gain);
    }
    std::string operator()(const event::Disconnected& e) { return "Disconnected " + e.text; }
    std::string operator()(const event::AudioPacket& e) {
      return "Audio " + crypto::hex_encode(e.bytes);
    }
    std::string operator()(const event::Status& e) {
      return e.status.battery_percent ? fmt::format("Status {}", *e.status.battery_percent)
                                      : std::string("Status unknown");
    }
    std::string operator()(const event::Log& e) {
      return fmt::format("Log {} {}", json_name(e.level), e.message);
    }
  };
  return std::visit(Describe{}, event);
}

// The whole text is compared, so a change to the session's ready message has to be repeated here.
const std::string kLogLine = "Log success BLE 音频通道已就绪（已绑定加密），按住 SW1 开始语音输入";

// Here the far side is a TableServer behind a plain simulated device: a test sets values or faults
// on `server`, sends notifications through the device, and compares the event lines from `events`
// and the final result from `ended`.
class ble_session : public testing::LiveRadioTest {
 protected:
  ble_session() {
    timings.session_find = 2s;
    timings.touchpad = 300ms;
    timings.link_check = 10s;  // tests that need the check set their own
  }

  // A failed test may leave its session running: end it before the radio and clock go.
  void TearDown() override {
    stop_tx.send(true);
    touchpad.reset();
    // The task uses `this`, so the fixture waits for it; a result that a test has already taken is
    // not needed again.
    if (ended) (void)ended->recv(testkit::real_time_limit());
    testing::LiveRadioTest::TearDown();
  }

  std::shared_ptr<cb::SimDevice> add_mouse(testing::MouseShape shape = {}) {
    // All three values are set whatever the shape, since a characteristic left out of the services
    // cannot be read anyway. They are in place before advertising starts. A test that wants others
    // changes `server` after this call and before start().
    server->set_value(AUDIO_INFO_UUID, kFormat);
    server->set_value(BATTERY_LEVEL_UUID, {87});
    server->set_value(TOUCHPAD_GAIN_UUID, {2});
    auto device = add_device(
        {identifier(kMouseId), std::string("Kestrival Mouse"), testing::mouse_services(shape)},
        server);
    device->start_advertising({"Kestrival Mouse", std::vector{cbuuid(AUDIO_SERVICE_UUID)}}, 20ms);
    return device;
  }

  // Runs the session on a task of its own; its result arrives on `ended`.
  void start(std::optional<std::string> target = std::string(kMouseId)) {
    // A fresh channel for each run: events of an earlier session go with its receiver. The stop
    // subscription below is also taken before the task starts, so a stop sent right after start()
    // counts.
    auto [events_tx, events_rx] = sync::mpsc::channel<TransportEvent>();
    events.emplace(std::move(events_rx));
    ended.emplace(
        testkit::run_in_task(root, [this, target, events_tx = std::move(events_tx),
                                    stop = stop_tx.subscribe()](const sync::Context& ctx) mutable {
          return run_ble_session(ctx, target, std::move(events_tx), std::move(stop), timings);
        }));
  }

  TransportEvent next_event() {
    auto event = events->recv(testkit::real_time_limit());
    if (!event) {
      ADD_FAILURE() << "no event: " << sync::display(event.error());
      return event::Log{LogLevel::Info, "none"};
    }
    return std::move(*event);
  }
  std::vector<std::string> next_events(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
      lines.push_back(describe(next_event()));
    return lines;
  }
  // Waits for Connected (after the events listed before it) and keeps its touch-pad sender.
  std::vector<std::string> until_connected() {
    std::vector<std::string> lines;
    for (;;) {
      auto event = next_event();
      lines.push_back(describe(event));
      if (auto* connected = std::get_if<event::Connected>(&event)) {
        // Moved, not copied, so this is the one sender left and resetting it ends the session.
        touchpad.emplace(std::move(connected->touchpad));
        // The ready log follows Connected, so the list ends with those two lines.
        lines.push_back(describe(next_event()));
        return lines;
      }
      // Gives up after nine events without Connected; the caller's comparison then shows what came
      // instead.
      if (lines.size() > 8) return lines;
    }
  }

  Result<void, TransportError> result() {
    auto got = ended->recv(testkit::real_time_limit());
    if (!got) {
      ADD_FAILURE() << "the session did not end";
      return fail(TransportError::bluetooth("did not end"));
    }
    return std::move(*got);
  }

  // Nothing more arrives: the session is over and its event sender gone.
  void expect_no_more_events() {
    auto event = events->recv(testkit::real_time_limit());
    // The event is described only when one did arrive, which is when the assertion fails, so the
    // dereference has a value.
    EXPECT_FALSE(event) << describe(*event);
  }

  std::shared_ptr<testing::TableServer> server = std::make_shared<testing::TableServer>();
  sync::watch::Sender<bool> stop_tx = sync::watch::channel(false).first;
  std::optional<sync::mpsc::Receiver<TransportEvent>> events;
  std::optional<sync::oneshot::Receiver<Result<void, TransportError>>> ended;
  std::optional<sync::bounded::Sender<TouchpadRequest>> touchpad;
  const std::string address{kMouseId};
};

TEST_F(ble_session, StreamsEveryAudioPacketInOrderAndTheBattery) {
  auto mouse = add_mouse();
  start();
  EXPECT_EQ(until_connected(),
            (std::vector<std::string>{
                "Status 87", "Connected Kestrival Mouse " + address + " touchpad=true", kLogLine}));
  // A start, 150 frames, an end and an empty packet make 153. Each frame is filled with its own
  // number, 0 to 149, which fits a byte, so a lost or swapped frame is visible in its bytes.
  std::vector<Bytes> held_key{testkit::audio_start_packet(7, 0)};
  for (std::uint32_t seq = 0; seq < 150; ++seq) {
    Bytes frame(40, static_cast<std::uint8_t>(seq));
    held_key.push_back(testkit::audio_packet(testkit::kAudioFrame, 7, seq, frame));
  }
  held_key.push_back(testkit::audio_packet(testkit::kAudioEnd, 7, 150, Bytes{0}));
  held_key.push_back({});  // an empty notification is handed on too
  for (const auto& packet : held_key)
    mouse->notify(cbuuid(AUDIO_STREAM_UUID), packet);
  // Four notifications, two events: 101 is no percentage and comes as unknown, 55 as itself, while
  // the empty battery value and the touch-pad value add nothing.
  mouse->notify(cbuuid(BATTERY_LEVEL_UUID), {101});
  mouse->notify(cbuuid(BATTERY_LEVEL_UUID), {});
  mouse->notify(cbuuid(TOUCHPAD_GAIN_UUID), {3});
  mouse->notify(cbuuid(BATTERY_LEVEL_UUID), {55});
  for (const auto& packet : held_key) {
    auto event = next_event();
    const auto* audio = std::get_if<event::AudioPacket>(&event);
    ASSERT_TRUE(audio) << describe(event);
    ASSERT_EQ(audio->bytes, packet);
  }
  EXPECT_EQ(next_events(2), (std::vector<std::string>{"Status unknown", "Status 55"}));

  stop_tx.send(true);
  EXPECT_TRUE(result());
  expect_no_more_events();
  EXPECT_TRUE(radio->wait_idle());
  EXPECT_EQ(radio->link_count(), 0u);
}

TEST_F(ble_session, FindsTheMouseWithoutATargetAmongConnectedAndAdvertising) {
  auto mouse = add_mouse();
  start(std::nullopt);
  EXPECT_EQ(until_connected().at(1), "Connected Kestrival Mouse " + address + " touchpad=true");
  stop_tx.send(true);
  EXPECT_TRUE(result());
}

TEST_F(ble_session, SetUpFaultsEndTheSessionWithTheirErrors) {
  struct Case {
    const char* name;
    testing::MouseShape shape;
    // nullopt keeps the good format from add_mouse; an empty Bytes is a value in its own right and
    // is sent as such.
    std::optional<Bytes> format;
    bool format_silent;
    TransportError expect;
  };
  // The accepted eight bytes and one more, to show that a matching start is not enough.
  const Bytes nine{0x01, 0x01, 0x80, 0x3E, 0x10, 0x27, 0x28, 0x00, 0x05};
  const Case cases[] = {
      {"no format characteristic",
       {.audio_info = false},
       {},
       false,
       TransportError::protocol_mismatch("未找到音频格式特征值 7a6f0003")},
      {"no stream characteristic",
       {.audio_stream = false},
       {},
       false,
       TransportError::protocol_mismatch("未找到音频流特征值 7a6f0002")},
      {"format of nine bytes",
       {},
       nine,
       false,
       TransportError::protocol_mismatch(
           "设备音频格式不匹配: [01, 01, 80, 3e, 10, 27, 28, 00, 05]")},
      {"short format",
       {},
       Bytes{0x01, 0x01, 0x80, 0x3E},
       false,
       TransportError::protocol_mismatch("设备音频格式不匹配: [01, 01, 80, 3e]")},
      {"empty format",
       {},
       Bytes{},
       false,
       TransportError::protocol_mismatch("设备音频格式不匹配: []")},
      {"format never answered",
       {},
       {},
       true,
       TransportError::bluetooth("读取音频格式超时（请确认已在系统蓝牙配对）")},
  };
  timings.format_read = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table for each case, because silence cannot be lifted from the old one. It has to come
    // before add_mouse, which fills `server` and hands it to the device.
    server = std::make_shared<testing::TableServer>();
    auto mouse = add_mouse(c.shape);
    if (c.format) server->set_value(AUDIO_INFO_UUID, *c.format);
    if (c.format_silent) server->set_silent(AUDIO_INFO_UUID);
    start();
    auto ended_with = result();
    ASSERT_FALSE(ended_with);
    EXPECT_EQ(ended_with.error(), c.expect);
    expect_no_more_events();  // not even a status before the failure was sent here
    // The fixture still holds the device after `mouse` goes out of scope, so it is taken off the
    // radio here; otherwise the next search could find it under the same identifier.
    mouse->remove();
  }
}

TEST_F(ble_session, BluetoothOffOrNoMouseWithinTheSearchLimit) {
  // No mouse is added: with the radio on, the search runs its 200 ms and reports no device, and
  // with it off the session names the adapter instead.
  timings.session_find = 200ms;
  start();
  auto no_mouse = result();
  ASSERT_FALSE(no_mouse);
  EXPECT_EQ(to_string(no_mouse.error()),
            "device not found: 未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）");
  radio->set_powered(false);
  start();
  auto off = result();
  ASSERT_FALSE(off);
  EXPECT_EQ(to_string(off.error()), "bluetooth error: macOS 蓝牙未开启，请先打开系统蓝牙");
}

TEST_F(ble_session, BatteryWithoutNotifyIsReadAtEveryLinkCheck) {
  timings.link_check = 100ms;
  auto mouse = add_mouse();
  // With the subscription refused, the session falls back to reading the battery at each link
  // check.
  server->refuse_subscription(BATTERY_LEVEL_UUID);
  start();
  EXPECT_EQ(until_connected().front(), "Status 87");
  server->set_value(BATTERY_LEVEL_UUID, {64});
  EXPECT_EQ(next_events(1), std::vector<std::string>{"Status 64"});
  // The same level twice shows that the reads go on and that an unchanged value is reported again.
  EXPECT_EQ(next_events(1), std::vector<std::string>{"Status 64"});
  stop_tx.send(true);
  EXPECT_TRUE(result());
}

// The link check's battery read waits for an answer that never comes: audio still flows.
TEST_F(ble_session, AudioIsHandedOnWhileALinkCheckWaitsForTheBattery) {
  timings.link_check = 50ms;
  timings.periodic_battery_read = 10min;  // beyond every wait here: only the stop ends it
  auto mouse = add_mouse();
  server->refuse_subscription(BATTERY_LEVEL_UUID);
  start();
  EXPECT_EQ(until_connected().front(), "Status 87");
  server->set_silent(BATTERY_LEVEL_UUID);
  // Taken after the silence is set: a count above it means a read has come in that gets no answer,
  // so the session is now waiting on the battery.
  const int answered = server->reads(BATTERY_LEVEL_UUID);
  ASSERT_TRUE(testkit::eventually([&] { return server->reads(BATTERY_LEVEL_UUID) > answered; }));
  mouse->notify(cbuuid(AUDIO_STREAM_UUID), {1, 2, 3});
  auto line = describe(next_event());
  while (line == "Status 87")  // a read already under way when the battery went silent
    line = describe(next_event());
  EXPECT_EQ(line, "Audio 010203");
  stop_tx.send(true);
  EXPECT_TRUE(result());
}

TEST_F(ble_session, BatteryWithNotifyIsNeverReadPeriodically) {
  timings.link_check = 50ms;
  auto mouse = add_mouse();
  start();
  until_connected();
  // Link checks show up as reads of the peripheral's state. Three more of them pass while the
  // battery count stays at 1, the read made during set-up.
  const auto checked = radio->peripheral_state_reads();
  ASSERT_TRUE(testkit::eventually([&] { return radio->peripheral_state_reads() >= checked + 3; }))
      << "several link checks";
  EXPECT_EQ(server->reads(BATTERY_LEVEL_UUID), 1);
  stop_tx.send(true);
  EXPECT_TRUE(result());
}

TEST_F(ble_session, WithoutBatteryNoStatusAndTheLinkCheckStillNoticesALostLink) {
  timings.link_check = 100ms;
  auto mouse = add_mouse({.battery = false, .touchpad = false});
  start();
  EXPECT_EQ(until_connected(),
            (std::vector<std::string>{"Connected Kestrival Mouse " + address + " touchpad=false",
                                      kLogLine}));
  // A resetting adapter drops the link without any report; only the link check sees it.
  radio->set_state(cb::CBManagerState::Resetting);
  auto lost = result();
  ASSERT_FALSE(lost);
  // No reason follows the text, since nothing was reported to the session; the power-off and
  // lost-link tests expect one after the colon.
  EXPECT_EQ(lost.error(), TransportError::bluetooth("BLE 连接已断开"));
}

TEST_F(ble_session, PowerOffEndsTheSessionAtOnce) {
  auto mouse = add_mouse();
  start();
  until_connected();
  // The adapter goes without telling the peripheral's delegate; the worker still ends the
  // stream at once.
  radio->set_powered(false, cb::PowerOffReport::StateOnly);
  auto lost = result();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(),
            TransportError::bluetooth("BLE 连接已断开: macOS 蓝牙未开启，请先打开系统蓝牙"));
}

TEST_F(ble_session, ALinkLostMidStreamEndsWithTheDisconnectText) {
  auto mouse = add_mouse();
  start();
  until_connected();
  mouse->notify(cbuuid(AUDIO_STREAM_UUID), testkit::audio_start_packet(1));
  // Receiving a packet first proves that the stream was running. The six characters compared are
  // just the kind of event.
  EXPECT_EQ(next_events(1).front().substr(0, 6), "Audio ");
  mouse->disconnect_all(kLinkLost);
  auto lost = result();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), TransportError::bluetooth(
                              "BLE 连接已断开: The specified device has disconnected from us."));
}

TEST_F(ble_session, TouchpadRequestsAreAnsweredOneAtATime) {
  auto mouse = add_mouse();
  start();
  until_connected();
  auto ask = [&](std::optional<std::uint8_t> gain) {
    auto [reply_tx, reply_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
    EXPECT_TRUE(touchpad->try_send(TouchpadRequest{std::move(reply_tx), gain}));
    return std::move(reply_rx);
  };
  // Both requests are queued before either is answered. The table starts at 2, so a read that
  // returns 3 must have run after the write.
  auto set = ask(3);
  auto read = ask(std::nullopt);
  EXPECT_EQ(testing::answer_of(set), TouchpadRequest::Answer(3));
  EXPECT_EQ(testing::answer_of(read), TouchpadRequest::Answer(3));
  {
    auto [reply_tx, reply_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
    reply_rx.close();  // the requester gave up before the service took the request
    EXPECT_TRUE(touchpad->try_send(TouchpadRequest{std::move(reply_tx), 6}));
  }
  // Its answer shows that the abandoned request has been passed over, and 3 rather than 6 that it
  // changed nothing.
  auto third = ask(std::nullopt);
  EXPECT_EQ(testing::answer_of(third), TouchpadRequest::Answer(3));
  const auto writes = server->writes();
  ASSERT_EQ(writes.size(), 1u);  // the request whose requester gave up wrote nothing
  EXPECT_EQ(writes[0].data, Bytes{3});
  EXPECT_TRUE(writes[0].with_response);

  server->set_silent(TOUCHPAD_GAIN_UUID);
  // The write reaches the server and is left unanswered, so the request runs into the 300 ms
  // limit.
  auto never = ask(4);
  mouse->notify(cbuuid(AUDIO_STREAM_UUID), {1, 2, 3});
  EXPECT_EQ(next_events(1), std::vector<std::string>{"Audio 010203"});  // audio keeps flowing
  EXPECT_EQ(testing::answer_of(never),
            TouchpadRequest::Answer(fail(std::string("读写触控板设置超时"))));

  // The engine lets go of the sender: the session takes its stop path and ends without error.
  touchpad.reset();
  EXPECT_TRUE(result());
  expect_no_more_events();
}

TEST_F(ble_session, AStopSignalDuringSetUpEndsItWhateverTheValue) {
  auto mouse = add_mouse();
  server->set_silent(AUDIO_INFO_UUID);  // holds set-up at the format read
  // Far longer than the test needs, so that the stop and not a format time-out ends the set-up.
  timings.format_read = 20s;
  start();
  ASSERT_TRUE(testkit::eventually([&] { return server->reads(AUDIO_INFO_UUID) > 0; }));
  // The channel already holds false; the act of sending is what counts as the signal.
  stop_tx.send(false);
  EXPECT_TRUE(result());
  expect_no_more_events();
}

TEST_F(ble_session, AStopSenderThatGoesAwayEndsThePump) {
  auto mouse = add_mouse();
  start();
  until_connected();
  stop_tx = sync::watch::channel(false).first;  // the session's sender is gone
  // A closed stop channel counts as a stop, so the session ends with success and no error.
  EXPECT_TRUE(result());
  expect_no_more_events();
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
