// Sessions and the transport loop against the simulated mouse: finding it, a held voice key,
// its battery, its faults, and a link lost mid-stream.
#include <gtest/gtest.h>

#include <chrono>

#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/transport/ble_macos/session.hpp"
#include "kestrival/transport/transport_loop.hpp"
#include "radio_fixture.hpp"
#include "touchpad_answer.hpp"

namespace kestrival::transport {
namespace {

using namespace std::chrono_literals;
namespace cb = platform::corebluetooth;
using Bytes = std::vector<std::uint8_t>;

// Must equal the identifier in a default sim::MouseConfig: tests pass it as the target and expect
// it back as the address of a mouse added without changes.
const std::string kMouseAddress = "5a1e0b5e-7a6f-4c0d-9e55-766f6c736500";

sim::MouseConfig quick_mouse() {
  sim::MouseConfig config;
  config.timings.advertising_interval = 20ms;
  config.timings.frame_interval = 2ms;
  return config;
}

// Runs a session or the whole transport loop on a task of its own. Events come back through
// `events`, the end through `session_ended` or `loop_ended`, and the test steers the far side
// through the simulated mouse.
class mouse_flow : public testing::LiveRadioTest {
 protected:
  mouse_flow() {
    timings.worker_tick = 20ms;
    timings.session_find = 1s;
    timings.touchpad = 300ms;
    timings.retry_pause = 100ms;
    // Keeps the periodic link check out of the way; a test that depends on it lowers the value
    // before it starts the session.
    timings.link_check = 10s;
  }

  // The tasks use this fixture through `this`, so they are told to stop and waited for before the
  // mice and the radio go. The received values are dropped, since a test may have taken the result
  // already.
  void TearDown() override {
    stop_tx.send(true);
    touchpad.reset();
    if (session_ended) (void)session_ended->recv(testkit::real_time_limit());
    if (loop_ended) (void)loop_ended->recv(testkit::real_time_limit());
    mice.clear();
    testing::LiveRadioTest::TearDown();
  }

  std::shared_ptr<sim::SimMouse> add_mouse(sim::MouseConfig config = quick_mouse()) {
    mice.push_back(sim::SimMouse::create(*radio, std::move(config)));
    return mice.back();
  }

  // A new receiver replaces the old one, so events left from an earlier session in the same test
  // cannot be taken for new ones. The sender goes to the task alone.
  sync::mpsc::Sender<TransportEvent> open_events() {
    auto [events_tx, events_rx] = sync::mpsc::channel<TransportEvent>();
    events.emplace(std::move(events_rx));
    return std::move(events_tx);
  }

  // The captures are made before the task starts, so the stop subscription exists when this
  // returns and a stop sent straight afterwards is not missed.
  void start_session(std::optional<std::string> target) {
    session_ended.emplace(
        testkit::run_in_task(root, [this, target, tx = open_events(),
                                    stop = stop_tx.subscribe()](const sync::Context& ctx) mutable {
          return ble_macos::run_ble_session(ctx, target, std::move(tx), std::move(stop), timings);
        }));
  }

  void start_loop(std::optional<std::string> target) {
    loop_ended.emplace(
        testkit::run_in_task(root, [this, target, tx = open_events(),
                                    stop = stop_tx.subscribe()](const sync::Context& ctx) mutable {
          run_transport_loop(ctx, target, std::move(tx), std::move(stop), timings);
          return true;
        }));
  }

  // Also copies the touch-pad sender out of a Connected event. Holding that copy matters beyond
  // the touch-pad tests: a session ends once its last sender is gone. When no event comes, the
  // failure is recorded and an Info log is returned in its place.
  TransportEvent next() {
    auto event = events->recv(testkit::real_time_limit());
    if (!event) {
      ADD_FAILURE() << "no event: " << sync::display(event.error());
      return event::Log{LogLevel::Info, "none"};
    }
    if (auto* connected = std::get_if<event::Connected>(&*event)) {
      touchpad.emplace(connected->touchpad);
    }
    return std::move(*event);
  }

  // Events up to and including Connected; its device info.
  std::optional<ConnectedDeviceInfo> until_connected(
      std::vector<TransportEvent>* before = nullptr) {
    for (int i = 0; i < 8; ++i) {
      auto event = next();
      if (auto* connected = std::get_if<event::Connected>(&event)) {
        // A log follows Connected; taking it here leaves the stream at the first event the test
        // itself causes.
        EXPECT_TRUE(std::holds_alternative<event::Log>(next()));
        return connected->info;
      }
      if (before) before->push_back(std::move(event));
    }
    return std::nullopt;
  }

  // The result is moved out, so it can be taken once for each started session. No result within
  // the limit becomes an error whose text matches no expected one.
  Result<void, TransportError> session_result() {
    auto got = session_ended->recv(testkit::real_time_limit());
    if (!got) return fail(TransportError::bluetooth("the session did not end"));
    return std::move(*got);
  }

  std::vector<std::shared_ptr<sim::SimMouse>> mice;
  sync::watch::Sender<bool> stop_tx = sync::watch::channel(false).first;
  std::optional<sync::mpsc::Receiver<TransportEvent>> events;
  std::optional<sync::oneshot::Receiver<Result<void, TransportError>>> session_ended;
  std::optional<sync::oneshot::Receiver<bool>> loop_ended;
  std::optional<sync::bounded::Sender<TouchpadRequest>> touchpad;
};

TEST_F(mouse_flow, AHeldKeyArrivesPacketForPacketAndTheBatteryAsStatus) {
  auto mouse = add_mouse();
  start_session(kMouseAddress);
  std::vector<TransportEvent> before;
  const auto info = until_connected(&before);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info,
            (ConnectedDeviceInfo{"Kestrival Mouse", kMouseAddress, ActiveTransport::Ble, true}));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(std::get<event::Status>(before[0]).status,
            (protocol::status::MouseStatus{80, false, 0}));

  constexpr std::size_t kFrames = 120;
  const auto frames = mouse->audio_frames(kFrames);
  mouse->hold(sim::VoiceKey::Sw1, kFrames);
  auto first = next();
  const auto& start = std::get<event::AudioPacket>(first).bytes;
  ASSERT_GE(start.size(), 4u);
  // The mouse picks the session number, so it is taken from the start packet, low byte first: 0x34
  // then 0x12 gives 0x1234. The size check above keeps both indexes in range.
  const auto session = static_cast<std::uint16_t>(start[2] | start[3] << 8);
  // One start, 120 frames numbered 0 to 119 and an end that carries 120 as its number: 122 packets
  // in all.
  std::vector<Bytes> expected{testkit::audio_start_packet(session, 0)};
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    expected.push_back(testkit::audio_packet(testkit::kAudioFrame, session, i, frames[i]));
  }
  expected.push_back(testkit::audio_packet(testkit::kAudioEnd, session, kFrames, Bytes{0}));
  EXPECT_EQ(start, expected[0]);
  for (std::size_t i = 1; i < expected.size(); ++i) {
    auto event = next();
    const auto* audio = std::get_if<event::AudioPacket>(&event);
    ASSERT_TRUE(audio) << "packet " << i;
    ASSERT_EQ(audio->bytes, expected[i]) << "packet " << i;
  }

  mouse->set_battery_level(100);
  // One above the highest percentage: the level is reported as an empty status and not as 101 or
  // 100.
  mouse->set_battery_level(101);
  EXPECT_EQ(std::get<event::Status>(next()).status, (protocol::status::MouseStatus{100, false, 0}));
  EXPECT_EQ(std::get<event::Status>(next()).status, (protocol::status::MouseStatus{}));

  stop_tx.send(true);
  EXPECT_TRUE(session_result());
  EXPECT_TRUE(testing::wait_thread_gone("kestrival-corebluetooth"));
  EXPECT_TRUE(testing::wait_thread_gone("kestrival-touchpad"));
}

TEST_F(mouse_flow, FindsTheMouseByIdentifierAmongConnectedOrAdvertisingAndRefusesDecoys) {
  struct Case {
    const char* name;
    sim::MouseIdentity identity;
    std::optional<std::string> target;
    bool found;
  };
  const auto other = *cb::PeripheralIdentifier::with_string("00000000-1111-4222-8333-444444444444");
  // Each case overrides a few identity fields and leaves the others at their defaults, so the last
  // decoy differs from the real mouse in its identifier alone.
  const Case cases[] = {
      {"by identifier, known to the host", {.system_link = false}, kMouseAddress, true},
      {"among connected, no target",
       {.local_name = std::nullopt, .advertise_audio_service = false},
       std::nullopt,
       true},
      {"by advertisement, no target", {.system_link = false}, std::nullopt, true},
      {"decoy: other letter case",
       {.identifier = other,
        .name = "kestrival mouse",
        .local_name = "KESTRIVAL MOUSE",
        .advertise_audio_service = false,
        .known_to_system = false},
       std::nullopt,
       false},
      {"decoy: nameless, no audio service",
       {.identifier = other,
        .name = std::nullopt,
        .local_name = std::nullopt,
        .advertise_audio_service = false,
        .known_to_system = false,
        .system_link = false},
       std::nullopt,
       false},
      {"decoy: the right name, another identifier", {.identifier = other}, kMouseAddress, false},
  };
  // A refused decoy uses up the whole search limit, so the three of them cost about 0.9 s.
  timings.session_find = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = quick_mouse();
    config.identity = c.identity;
    auto mouse = add_mouse(config);
    start_session(c.target);
    if (c.found) {
      const auto info = until_connected();
      ASSERT_TRUE(info);
      EXPECT_EQ(info->address, crypto::format_hyphenated(ble_macos::uuid_from_cbuuid_string(
                                   c.identity.identifier.uuid_string())));
      stop_tx.send(true);
      EXPECT_TRUE(session_result());
      // The old channel still holds true; the next session must subscribe to one that starts at
      // false. A refused case sent no stop and can keep its channel.
      stop_tx = sync::watch::channel(false).first;
    } else {
      auto ended = session_result();
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().kind, TransportError::Kind::DeviceNotFound);
    }
    // Together with the end of `mouse`'s scope this takes the device away, so the next case
    // searches among its own mouse only.
    mice.clear();
  }
}

TEST_F(mouse_flow, AnUnpairedMouseIsFoundByItsAdvertisementButItsFormatCannotBeRead) {
  auto config = quick_mouse();
  // With both flags off the host neither knows the mouse nor holds a link to it, which leaves the
  // advertisement as the way to find it.
  config.identity.known_to_system = false;
  config.identity.system_link = false;
  add_mouse(config);
  start_session(kMouseAddress);
  auto ended = session_result();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(),
            TransportError::bluetooth(
                "读取特征值失败（请确认已在系统蓝牙配对加密）: Encryption is insufficient."));
}

TEST_F(mouse_flow, FirmwareFaultsGiveTheirErrors) {
  struct Case {
    const char* name;
    sim::MouseFeatures features;
    TransportError expect;
  };
  const Case cases[] = {
      {"no audio format characteristic",
       {.audio_info = false},
       TransportError::protocol_mismatch("未找到音频格式特征值 7a6f0003")},
      {"no audio stream characteristic",
       {.audio_stream = false},
       TransportError::protocol_mismatch("未找到音频流特征值 7a6f0002")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = quick_mouse();
    config.features = c.features;
    add_mouse(config);
    start_session(kMouseAddress);
    auto ended = session_result();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), c.expect);
    mice.clear();
  }
}

TEST_F(mouse_flow, BatteryWithoutNotifyIsReadAtTheLinkCheck) {
  // The battery cannot notify in this test, so the read at each link check is what brings the new
  // level; 100 ms keeps that wait short.
  timings.link_check = 100ms;
  auto config = quick_mouse();
  config.features.battery_notify = false;
  auto mouse = add_mouse(config);
  start_session(kMouseAddress);
  std::vector<TransportEvent> before;
  ASSERT_TRUE(until_connected(&before));
  ASSERT_EQ(before.size(), 1u);
  mouse->set_battery_level(33);
  for (;;) {  // values read before the change may still come; the new one must
    auto status = std::get<event::Status>(next()).status;
    if (status.battery_percent == 33) break;
    ASSERT_EQ(status.battery_percent, 80);
  }
}

TEST_F(mouse_flow, ATouchpadWriteNeverAnsweredTimesOutWhileAudioFlows) {
  auto mouse = add_mouse();
  start_session(kMouseAddress);
  const auto info = until_connected();
  ASSERT_TRUE(info && info->supports_touchpad_gain);
  // A gain asks for a write, nullopt for a read alone. The answer comes later on the returned
  // receiver, so a test can go on while it is pending.
  auto ask = [&](std::optional<std::uint8_t> gain) {
    auto [reply_tx, reply_rx] = sync::oneshot::channel<TouchpadRequest::Answer>();
    EXPECT_TRUE(touchpad->try_send(TouchpadRequest{std::move(reply_tx), gain}));
    return std::move(reply_rx);
  };
  auto set = ask(6);
  EXPECT_EQ(testing::answer_of(set), TouchpadRequest::Answer(6));
  EXPECT_EQ(mouse->touchpad_gain(), 6);

  mouse->set_touchpad_faults({.write = sim::TouchpadFaults::Write::NeverRespond});
  auto never = ask(3);
  // Sent while the write is pending, to show that waiting for the touch pad does not hold up
  // audio.
  mouse->send_audio({1, 2});
  EXPECT_EQ(std::get<event::AudioPacket>(next()).bytes, (Bytes{1, 2}));
  EXPECT_EQ(testing::answer_of(never),
            TouchpadRequest::Answer(fail(std::string("读写触控板设置超时"))));

  // Sets a whole new fault record, so writes are answered again. No gain was requested, so there
  // is nothing for 9 to disagree with: it is refused as a value.
  mouse->set_touchpad_faults({.read_back = Bytes{9}});
  auto invalid = ask(std::nullopt);
  EXPECT_EQ(testing::answer_of(invalid),
            TouchpadRequest::Answer(fail(std::string("鼠标回读的指针倍率无效或与请求不一致"))));
}

TEST_F(mouse_flow, ALinkLostMidStreamIsReportedAndANewSessionFollows) {
  auto mouse = add_mouse();
  start_loop(std::nullopt);
  EXPECT_TRUE(std::holds_alternative<event::Connecting>(next()));
  ASSERT_TRUE(until_connected());
  mouse->press_voice_key(sim::VoiceKey::Sw1);
  EXPECT_TRUE(std::holds_alternative<event::AudioPacket>(next()));
  mouse->power_off();
  for (;;) {  // the packets sent before the loss may still come
    auto event = next();
    if (std::holds_alternative<event::AudioPacket>(event)) continue;
    ASSERT_TRUE(std::holds_alternative<event::Disconnected>(event));
    EXPECT_EQ(std::get<event::Disconnected>(event).text,
              "bluetooth error: BLE 连接已断开: The specified device has disconnected from us.");
    break;
  }
  // The loop starts over by itself, while the mouse is still off; powering it on lets a search
  // succeed.
  EXPECT_TRUE(std::holds_alternative<event::Connecting>(next()));
  mouse->power_on();
  ASSERT_TRUE(until_connected());
  stop_tx.send(true);
  ASSERT_TRUE(loop_ended->recv(testkit::real_time_limit()));
  touchpad.reset();
  EXPECT_TRUE(testing::wait_thread_gone("kestrival-corebluetooth"));
}

}  // namespace
}  // namespace kestrival::transport
