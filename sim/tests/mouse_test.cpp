/*
 * Tests the simulated mouse mainly through the central-side API that a client uses. A radio on a
 * manual clock carries discovery, reads, writes and notifications to a recorder, which turns
 * callbacks into text lines that the tests take in order. The fixture builds radio, mouse and
 * manager in start() and releases them in TearDown(), which table-driven tests also call between
 * cases. The audio plan is tested without a radio, and the HID tests run their manager in real
 * time while the mouse stays on the manual clock.
 */
#include "kestrival/sim/mouse.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "audio_service.hpp"
#include "kestrival/testkit/ble_recorder.hpp"
#include "kestrival/testkit/hex_bytes.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::sim {
namespace {

using testkit::hex;

cb::CBUUID uuid(const crypto::Uuid& u) {
  return cb::CBUUID::from_bytes(u.bytes);
}

// Mouse time moves when a test advances the clock, so wait_idle() followed by quiet() shows that
// nothing more was due at the present instant.
struct MouseTest : testkit::ManualClockTest {
  void TearDown() override {
    // Releases the users before what they use, with the radio last. The members are left empty, so
    // start() can build a new set, and these resets do nothing when the framework calls TearDown()
    // again after a test that has already done so.
    peripheral.reset();
    manager.reset();
    mouse.reset();
    install.reset();
    radio.reset();
    testkit::ManualClockTest::TearDown();
  }

  void start(MouseConfig config = {}) {
    radio = cb::SimRadio::create(clock).value();
    // The manager's create() takes no radio, so the system has to be installed before the manager
    // is made.
    install.emplace(radio);
    mouse = SimMouse::create(*radio, std::move(config));
    ASSERT_TRUE(radio->wait_idle());  // its first advertisement is out
    // State 5 is poweredOn in Core Bluetooth. Its line is taken here so that it does not stand
    // ahead of the first line a test expects.
    manager = cb::CBCentralManager::create(recorder, cb::DispatchQueue::create("kestrival.test"));
    ASSERT_EQ(recorder->next(), "state 5");
  }

  // Connects through the system link, discovers everything, returns the service lines.
  std::vector<std::string> connect() {
    peripheral = manager->retrieve_peripherals_with_identifiers({mouse->identifier()}).at(0);
    manager->connect_peripheral(peripheral);
    EXPECT_EQ(recorder->next(), "connect 2");
    // The peripheral reports its services, values and write results to its delegate, so this has
    // to come before the discovery.
    peripheral->set_delegate(recorder);
    peripheral->discover_services(std::nullopt);
    std::vector<std::string> lines{recorder->next()};
    for (const auto& s :
         peripheral->services().value_or(std::vector<std::shared_ptr<cb::CBService>>{})) {
      peripheral->discover_characteristics(std::nullopt, s);
      lines.push_back(recorder->next());
    }
    return lines;
  }

  // Needs connect() first, because its discoveries fill the lists searched here. A miss records a
  // failure and returns null without ending the test.
  std::shared_ptr<cb::CBCharacteristic> characteristic(const crypto::Uuid& u) {
    for (const auto& s :
         peripheral->services().value_or(std::vector<std::shared_ptr<cb::CBService>>{})) {
      for (const auto& c :
           s->characteristics().value_or(std::vector<std::shared_ptr<cb::CBCharacteristic>>{})) {
        if (c->uuid() == uuid(u)) return c;
      }
    }
    ADD_FAILURE() << "no characteristic " << uuid(u).uuid_string();
    return nullptr;
  }

  void subscribe(const crypto::Uuid& u) {
    // The answer is taken off the recorder here, so the next line a test reads is the first
    // notified value. What follows the word in the answer is not compared.
    peripheral->set_notify_value(true, characteristic(u));
    EXPECT_EQ(recorder->next().substr(0, 9), "notifying");
  }

  std::shared_ptr<cb::SimRadio> radio;
  std::optional<cb::ScopedBluetoothSystem> install;
  std::shared_ptr<SimMouse> mouse;
  // Not replaced by TearDown(), so a test with several cases has to take each case's lines before
  // the next case starts.
  std::shared_ptr<testkit::BleRecorder> recorder = std::make_shared<testkit::BleRecorder>();
  std::shared_ptr<cb::CBCentralManager> manager;
  std::shared_ptr<cb::CBPeripheral> peripheral;
};

TEST_F(MouseTest, HasTheMousesGattDatabase) {
  start();
  EXPECT_EQ(connect(), (std::vector<std::string>{
                           "services 7A6F0001-8E21-4A31-9B55-766F6C736500 180F "
                           "7A6F0010-8E21-4A31-9B55-766F6C736500 1812 "
                           "8D53DC1D-1DB7-4CD3-868B-8A527460AA84 nil",
                           "chars 7A6F0001 7A6F0002 7A6F0003 nil",
                           "chars 180F 2A19 nil",
                           "chars 7A6F0010 7A6F0011 nil",
                           "chars 1812 nil",
                           "chars 8D53DC1D DA2E7828 nil",
                       }));
  peripheral->read_value(characteristic(transport::AUDIO_INFO_UUID));
  EXPECT_EQ(recorder->next(), "value 7A6F0003 0101803e10272800 nil");
  peripheral->read_value(characteristic(transport::BATTERY_LEVEL_UUID));
  // The recorder prints values in hex, so 50 is a level of 80.
  EXPECT_EQ(recorder->next(), "value 2A19 50 nil");
}

// Switching off a characteristic leaves its service in the database with one entry fewer. The smp
// switch differs: it takes the whole service away.
TEST_F(MouseTest, SwitchesLeaveCharacteristicsOut) {
  struct Case {
    const char* name;
    MouseFeatures features;
    std::vector<std::string> lines;  // after the services line
  };
  const Case cases[] = {
      {"no info", {.audio_info = false}, {"chars 7A6F0001 7A6F0002 nil", "chars 180F 2A19 nil"}},
      {"no stream",
       {.audio_stream = false},
       {"chars 7A6F0001 7A6F0003 nil", "chars 180F 2A19 nil"}},
      {"no battery",
       {.battery = false},
       {"chars 7A6F0001 7A6F0002 7A6F0003 nil", "chars 180F nil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({.features = c.features});
    auto lines = connect();
    EXPECT_EQ(lines.at(1), c.lines[0]);
    EXPECT_EQ(lines.at(2), c.lines[1]);
    // The features are given when the mouse is created, so each case needs a new one.
    TearDown();
  }
  start({.features = {.touchpad = false}});
  EXPECT_EQ(connect().at(3), "chars 7A6F0010 nil");
  TearDown();
  start({.features = {.smp = false}});
  EXPECT_EQ(connect().at(0),
            "services 7A6F0001-8E21-4A31-9B55-766F6C736500 180F "
            "7A6F0010-8E21-4A31-9B55-766F6C736500 1812 nil");
}

TEST_F(MouseTest, DiscoveryFaultsFailOrSilenceTheDiscovery) {
  const cb::CBError refused{cb::kAttRequestNotSupported, "The request is not supported."};
  struct Case {
    const char* name;
    DiscoveryFaults faults;
    std::string services;  // the services line; "(none)": never reported
    std::string battery;   // the battery service's characteristics line
  };
  const Case cases[] = {
      {"services never answered", {.services_silent = true}, "(none)", ""},
      {"services refused",
       {.services_error = refused},
       "services The request is not supported.",
       ""},
      {"battery characteristics refused",
       {.characteristics_failing = uuid(transport::BATTERY_SERVICE_UUID),
        .characteristics_error = refused},
       "services 7A6F0001-8E21-4A31-9B55-766F6C736500 180F "
       "7A6F0010-8E21-4A31-9B55-766F6C736500 1812 "
       "8D53DC1D-1DB7-4CD3-868B-8A527460AA84 nil",
       "chars 180F The request is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    mouse->set_discovery_faults(c.faults);
    // Repeats the steps of connect() by hand, since connect() takes a services line that the
    // silent case never gets. The faults are set before the discovery they are to act on.
    peripheral = manager->retrieve_peripherals_with_identifiers({mouse->identifier()}).at(0);
    manager->connect_peripheral(peripheral);
    EXPECT_EQ(recorder->next(), "connect 2");
    peripheral->set_delegate(recorder);
    peripheral->discover_services(std::nullopt);
    if (c.services == "(none)") {
      // An answer still on its way would be missed by quiet() alone, so the radio has to run dry
      // first.
      ASSERT_TRUE(radio->wait_idle());
      EXPECT_TRUE(recorder->quiet());
    } else {
      EXPECT_EQ(recorder->next(), c.services);
    }
    // Empty in the cases that end at the services line, where no characteristics can be asked for.
    if (!c.battery.empty()) {
      const auto services = peripheral->services().value();
      for (const auto& s : services) {
        if (s->uuid() != uuid(transport::BATTERY_SERVICE_UUID)) continue;
        peripheral->discover_characteristics(std::nullopt, s);
        EXPECT_EQ(recorder->next(), c.battery);
      }
    }
    TearDown();
  }
}

TEST_F(MouseTest, ABatteryWithoutNotifyRefusesTheSubscription) {
  start({.features = {.battery_notify = false}});
  connect();
  peripheral->set_notify_value(true, characteristic(transport::BATTERY_LEVEL_UUID));
  EXPECT_EQ(recorder->next(), "notifying 2A19 false The request is not supported.");
}

TEST_F(MouseTest, AdvertisesItsNameAndTheAudioServiceAndIsKnownToTheHost) {
  start({.identity = {.local_name = "Kestrival Mouse Pro", .system_link = false}});
  // Passing true allows duplicates; otherwise Core Bluetooth would merge the repeated
  // advertisements of one peripheral into a single discovery.
  manager->scan_for_peripherals(std::nullopt, {true});
  for (int i = 0; i < 3; ++i) {
    // The first advertisement went out in start(), before the scan, so each pass has to move the
    // clock one whole 100 ms interval to get the next.
    ASSERT_TRUE(radio->wait_idle());
    EXPECT_TRUE(recorder->quiet());
    clock.advance(100ms);
    EXPECT_EQ(recorder->next(), "discover Kestrival Mouse Kestrival Mouse Pro 1");
  }
  // Without the system link the host lists no connected mouse, yet it still finds the mouse by its
  // identifier.
  EXPECT_EQ(
      manager->retrieve_connected_peripherals_with_services({uuid(transport::HID_SERVICE_UUID)})
          .size(),
      0u);
  EXPECT_EQ(manager->retrieve_peripherals_with_identifiers({default_mouse_identifier()}).size(),
            1u);
}

TEST_F(MouseTest, PowerOffAndRebootDropTheLinksAndComeBackWithTheSameIdentity) {
  start();
  // The system link is on by default, so the host lists the mouse as connected before the manager
  // connects to it.
  EXPECT_EQ(
      manager->retrieve_connected_peripherals_with_services({uuid(transport::HID_SERVICE_UUID)})
          .size(),
      1u);
  connect();
  mouse->reboot();
  EXPECT_EQ(recorder->next(), "disconnect 0 The specified device has disconnected from us.");
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_FALSE(mouse->powered());
  EXPECT_FALSE(mouse->device().advertising());
  EXPECT_EQ(
      manager->retrieve_connected_peripherals_with_services({uuid(transport::AUDIO_SERVICE_UUID)})
          .size(),
      0u);
  // The return is timed on the manual clock, so the mouse stays off until boot_time has been added
  // here.
  clock.advance(mouse->config().timings.boot_time);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(mouse->powered());
  auto back =
      manager->retrieve_connected_peripherals_with_services({uuid(transport::AUDIO_SERVICE_UUID)});
  ASSERT_EQ(back.size(), 1u);
  // Compares pointers: the host hands back the very object held since before the reboot, so a
  // client can connect again with the one it kept.
  EXPECT_EQ(back[0], peripheral);
  manager->connect_peripheral(peripheral);
  EXPECT_EQ(recorder->next(), "connect 2");
}

TEST_F(MouseTest, AHeldKeySendsStartFramesAndEndTenMillisecondsApart) {
  start();
  connect();
  subscribe(transport::AUDIO_STREAM_UUID);
  mouse->hold(VoiceKey::Sw2, 3);
  const auto frames = mouse->audio_frames(3);
  // The packet starts with 8 header bytes: byte 1 is the type, bytes 2 and 3 the session and bytes
  // 4 and 5 the sequence number, low byte first. Here that is type 1, session 1, seq 0. The
  // payload's last byte follows the key: 01 for Sw2, 00 for Sw1.
  EXPECT_EQ(recorder->next(),
            "value 7A6F0002 0101010000000000"
            "0101803e1027280001 nil");
  // The START goes out at 0 ms, frames 0 to 2 at 10, 20 and 30 ms and the END at 40 ms. The quiet
  // check before each step shows that no frame comes early.
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(radio->wait_idle());
    EXPECT_TRUE(recorder->quiet());
    clock.advance(10ms);
    std::string lc3;
    for (auto b : frames[i])
      lc3 += fmt::format("{:02x}", b);
    EXPECT_EQ(recorder->next(), fmt::format("value 7A6F0002 01020100{:02x}000000{} nil", i, lc3));
  }
  clock.advance(10ms);
  // The END takes the next sequence number, 3 after frames 0 to 2, which is also the number of
  // frames in the hold.
  EXPECT_EQ(recorder->next(), "value 7A6F0002 010301000300000000 nil");
  // The next hold is the next session.
  mouse->hold(VoiceKey::Sw1, 0);
  EXPECT_EQ(recorder->next(),
            "value 7A6F0002 0101020000000000"
            "0101803e1027280000 nil");
}

TEST_F(MouseTest, APressedKeySendsFramesUntilItIsReleasedOrTheMouseGoesOff) {
  start();
  connect();
  subscribe(transport::AUDIO_STREAM_UUID);
  EXPECT_FALSE(mouse->release_voice_key()) << "no key is down";
  mouse->press_voice_key(VoiceKey::Sw1);
  const auto frames = mouse->audio_frames(2);
  EXPECT_EQ(recorder->next(),
            "value 7A6F0002 0101010000000000"
            "0101803e1027280000 nil");
  for (std::uint32_t i = 0; i < 2; ++i) {
    clock.advance(10ms);
    std::string lc3;
    for (auto b : frames[i])
      lc3 += fmt::format("{:02x}", b);
    EXPECT_EQ(recorder->next(), fmt::format("value 7A6F0002 01020100{:02x}000000{} nil", i, lc3));
  }
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(recorder->quiet()) << "the next frame is one interval away";
  // A release sends the END at once, with no step of the clock, unlike a hold of fixed length,
  // whose END waits one more interval. Its seq is 2 after frames 0 and 1.
  EXPECT_TRUE(mouse->release_voice_key());
  EXPECT_EQ(recorder->next(), "value 7A6F0002 010301000200000000 nil");
  clock.advance(1s);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(recorder->quiet()) << "nothing after the END";

  mouse->press_voice_key(VoiceKey::Sw2);
  // The 22 characters reach just far enough into the packet to show type 1 and session 2.
  EXPECT_EQ(recorder->next().substr(0, 22), "value 7A6F0002 0101020");
  mouse->power_off();
  // The next line is the disconnect: losing power sends no END for the key that was down.
  EXPECT_EQ(recorder->next().substr(0, 10), "disconnect");
  clock.advance(1s);
  EXPECT_FALSE(mouse->release_voice_key()) << "the key went with the power";
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(recorder->quiet());
}

// (type, session, seq) of every packet a hold sends, in order.
std::vector<std::string> shape(const std::vector<AudioService::Timed>& plan) {
  std::vector<std::string> out;
  for (const auto& p : plan) {
    // Both numbers are 16 bits wide with the low byte first, so 02 00 is session 2.
    const unsigned session = p.packet[2] | (p.packet[3] << 8);
    const unsigned seq = p.packet[4] | (p.packet[5] << 8);
    // Times count half frame intervals. With 10 ms frames, @2 is 10 ms after the START and @5 is
    // 25 ms.
    out.push_back(fmt::format("{}:{}:{}@{}", p.packet[1], session, seq, p.half_slots));
  }
  return out;
}

// A mouse that sends nothing and schedules nothing, for the audio service's plan alone.
struct QuietMouse final : MouseContext {
  void notify(const cb::CBUUID&, Bytes) override {}
  void notify(cb::LinkId, const cb::CBUUID&, Bytes) override {}
  // The callback is dropped without being run, so nothing the service schedules can act during a
  // test.
  std::uint64_t schedule(sync::Clock::duration, sync::UniqueFunction<void()>) override { return 0; }
  bool cancel(std::uint64_t) override { return false; }
  sync::Clock& clock() override { return sync::system_clock(); }
  void reset() override {}
};

// Each expected string reads type:session:seq@time, with type 1 for START, 2 for a frame and 3 for
// END. In a plain hold frame n is due at 2 * (n + 1), so three frames stand at 2, 4 and 6 and the
// END at 8.
TEST(AudioPlan, FaultsShapeThePacketsOfAHold) {
  struct Case {
    const char* name;
    AudioFaults faults;
    std::vector<std::string> shape;
  };
  // A dropped frame leaves a gap in the numbers and moves nothing else. A frame late by one
  // interval gets an extra half slot, so frame 0 goes from 2 to 5 and lands between frames 1 and
  // 2. A restart at frame 1 puts a new START in that frame's place at 4, counts from seq 0 again
  // in session 2 and pushes the rest back by one interval, so the END comes at 10.
  const Case cases[] = {
      {"plain", {}, {"1:1:0@0", "2:1:0@2", "2:1:1@4", "2:1:2@6", "3:1:3@8"}},
      {"drop", {.drop_frames = {{1, 1}}}, {"1:1:0@0", "2:1:0@2", "2:1:2@6", "3:1:3@8"}},
      {"duplicate",
       {.duplicate_frames = {1}},
       {"1:1:0@0", "2:1:0@2", "2:1:1@4", "2:1:1@4", "2:1:2@6", "3:1:3@8"}},
      {"late", {.late_frames = {{0, 1}}}, {"1:1:0@0", "2:1:1@4", "2:1:0@5", "2:1:2@6", "3:1:3@8"}},
      {"wrong session",
       {.wrong_session_at = 1},
       {"1:1:0@0", "2:1:0@2", "2:2:1@4", "2:1:2@6", "3:1:3@8"}},
      {"restart",
       {.restart_at = 1},
       {"1:1:0@0", "2:1:0@2", "1:2:0@4", "2:2:0@6", "2:2:1@8", "3:2:2@10"}},
      {"no end", {.omit_end = true}, {"1:1:0@0", "2:1:0@2", "2:1:1@4", "2:1:2@6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuietMouse quiet;
    AudioService audio(quiet, {}, 10ms);
    EXPECT_EQ(shape(audio.plan(VoiceKey::Sw1, 3, c.faults)), c.shape);
  }
}

TEST(AudioPlan, StartAndEndPayloadsFollowTheirFaults) {
  QuietMouse quiet;
  AudioService audio(quiet, {}, 10ms);
  // A hold of 0 frames is just a START and an END, so the END has seq 0. Leaving out the trigger
  // shortens the START by its last byte; the end reason is the END's last byte.
  auto plan = audio.plan(VoiceKey::Sw1, 0, {.end_reason = 4, .start_without_trigger = true});
  EXPECT_EQ(plan.at(0).packet, hex("01 01 01 00 00 00 00 00 01 01 80 3E 10 27 28 00"));
  EXPECT_EQ(plan.at(1).packet, hex("01 03 01 00 00 00 00 00 04"));
  // The same service counts sessions across plan() calls, so this START is in session 2. The
  // descriptor fault replaces the bytes before the trigger, and the trigger fault puts 02 where
  // Sw2 would give 01.
  plan = audio.plan(VoiceKey::Sw2, 0, {.start_descriptor = hex("01 02 80 3E"), .trigger = 2});
  EXPECT_EQ(plan.at(0).packet, hex("01 01 02 00 00 00 00 00 01 02 80 3E 02"));
}

TEST_F(MouseTest, RawAudioNotificationsGoOutAsTheyAre) {
  start();
  connect();
  subscribe(transport::AUDIO_STREAM_UUID);
  mouse->send_audio({});
  // An empty value still arrives as a notification; it leaves nothing between the line's two
  // spaces.
  EXPECT_EQ(recorder->next(), "value 7A6F0002  nil");
  mouse->send_audio(Bytes(60, 0xAB));
  std::string long_value;
  for (int i = 0; i < 60; ++i)
    long_value += "ab";
  EXPECT_EQ(recorder->next(), "value 7A6F0002 " + long_value + " nil");
}

TEST_F(MouseTest, PowerOffStopsAStreamMidway) {
  start();
  connect();
  subscribe(transport::AUDIO_STREAM_UUID);
  // Left alone, 100 frames would end with an END at 1010 ms, so the 2 s after the power-off cover
  // every packet that was still to come.
  mouse->hold(VoiceKey::Sw1, 100);
  EXPECT_EQ(recorder->next().substr(0, 22), "value 7A6F0002 0101010");
  mouse->power_off();
  EXPECT_EQ(recorder->next().substr(0, 10), "disconnect");
  clock.advance(2s);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(recorder->quiet());
}

TEST_F(MouseTest, BatteryLevelIsReadAndNotifiedWithItsFaults) {
  start({.battery_level = 55});
  connect();
  auto level = characteristic(transport::BATTERY_LEVEL_UUID);
  subscribe(transport::BATTERY_LEVEL_UUID);
  // A level above 100 is neither refused nor clamped: 101 goes out, and is read back, as hex 65.
  mouse->set_battery_level(101);
  EXPECT_EQ(recorder->next(), "value 2A19 65 nil");
  peripheral->read_value(level);
  EXPECT_EQ(recorder->next(), "value 2A19 65 nil");
  mouse->set_battery_faults({.empty_value = true});
  mouse->set_battery_level(255);
  EXPECT_EQ(recorder->next(), "value 2A19  nil");
  mouse->set_battery_faults({.read_error = cb::CBError{14, "Unlikely error"}});
  peripheral->read_value(level);
  EXPECT_EQ(recorder->next(), "value 2A19  Unlikely error");
}

TEST_F(MouseTest, TouchpadGainIsWrittenAndReadBackWithItsFaults) {
  using Write = TouchpadFaults::Write;
  struct Case {
    const char* name;
    TouchpadFaults faults;
    std::uint8_t written;
    const char* write_line;  // nullptr: never answered
    const char* read_line;
  };
  // The written value and the read-back together tell the faults apart: a clamped 12 reads as 8,
  // and an ignored 5 leaves the starting gain of 2. The two-byte read-back does not depend on what
  // was stored.
  const Case cases[] = {
      {"store", {}, 5, "written 7A6F0011 nil", "value 7A6F0011 05 nil"},
      {"clamp", {.write = Write::Clamp}, 12, "written 7A6F0011 nil", "value 7A6F0011 08 nil"},
      {"ignore", {.write = Write::Ignore}, 5, "written 7A6F0011 nil", "value 7A6F0011 02 nil"},
      {"other",
       {.write = Write::StoreOther, .other = 4},
       3,
       "written 7A6F0011 nil",
       "value 7A6F0011 04 nil"},
      {"read back two bytes",
       {.read_back = hex("03 03")},
       3,
       "written 7A6F0011 nil",
       "value 7A6F0011 0303 nil"},
      {"never answers", {.write = Write::NeverRespond}, 6, nullptr, "value 7A6F0011 06 nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    connect();
    auto gain = characteristic(transport::TOUCHPAD_GAIN_UUID);
    mouse->set_touchpad_faults(c.faults);
    peripheral->write_value({c.written}, gain, cb::CBCharacteristicWriteType::WithResponse);
    // The silent case has no line to take here. Its read still returns 06, because the byte is
    // stored although the write is never answered.
    if (c.write_line != nullptr) {
      EXPECT_EQ(recorder->next(), c.write_line);
    }
    peripheral->read_value(gain);
    EXPECT_EQ(recorder->next(), c.read_line);
    TearDown();
  }
}

void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> pcm,
               std::uint32_t rate = 16000) {
  // Writes byte by byte from the low end, the order WAV uses, so the file does not depend on the
  // host's byte order.
  auto le = [](std::ofstream& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  // The RIFF size leaves out its own 8-byte head: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
  // the data chunk's head make 36. With 640 samples the field is 36 + 1280 = 1316.
  le(out, 36 + static_cast<std::uint32_t>(pcm.size() * 2), 4);
  out << "WAVEfmt ";
  // The fmt chunk's 16 bytes are encoding 1 (PCM), one channel, the rate, the bytes per second, 2
  // bytes per sample and 16 bits. The bytes per second follow the rate, 32000 at 16000 Hz.
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 1, 2);
  le(out, rate, 4);
  le(out, rate * 2, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out << "data";
  le(out, static_cast<std::uint32_t>(pcm.size() * 2), 4);
  for (auto s : pcm)
    le(out, static_cast<std::uint16_t>(s), 2);
}

TEST_F(MouseTest, SpeaksTheLc3FramesOfA440HzToneUntilGivenAnotherSource) {
  start();
  connect();
  // Asks for one frame more than the tone has. The encoded frames repeat, so the last equals frame
  // 0 exactly; encoding on across the join would carry codec state over from frame 99.
  EXPECT_EQ(mouse->audio_frames(101), [] {
    auto frames = encode_lc3(tone(440.0, 100));
    frames.push_back(frames[0]);  // the source repeats
    return frames;
  }());
}

TEST_F(MouseTest, SpeaksTheLc3FramesOfAWavFile) {
  start();
  testkit::TempDir dir;
  const auto pcm = tone(1000.0, 4);
  write_wav(dir / "voice.wav", pcm);
  ASSERT_TRUE(mouse->set_audio_wav(dir / "voice.wav").has_value());
  const auto expected = encode_lc3(pcm);
  ASSERT_EQ(expected.size(), 4u);
  auto frames = mouse->audio_frames(6);
  EXPECT_EQ(std::vector<Lc3Frame>(frames.begin(), frames.begin() + 4), expected);
  EXPECT_EQ(frames[4], expected[0]);  // the source repeats
  // Rules out that the comparisons above hold just because both sides are blank frames.
  EXPECT_NE(expected[1], Lc3Frame{});

  // Only the rate differs from the file accepted above, so the rate alone causes the refusal, and
  // the message shows the values read from the header.
  write_wav(dir / "fast.wav", pcm, 48000);
  EXPECT_EQ(mouse->set_audio_wav(dir / "fast.wav").error(),
            "WAV must be 16-bit PCM, mono, 16000 Hz (got encoding 1, 1 channels, 48000 Hz, 16 "
            "bits)");
  std::ofstream(dir / "text.wav") << "hello";
  EXPECT_EQ(mouse->set_audio_wav(dir / "text.wav").error(), "not a RIFF WAVE file");
}

}  // namespace
}  // namespace kestrival::sim

namespace kestrival::sim {
namespace {

namespace hid = platform::hid;

// What a HID manager of the mouse's product reports, as lines.
struct HidLines final : hid::Callbacks {
  void device_matched(hid::DeviceRef, const hid::DeviceInfo& info) override {
    lines.push_back(fmt::format("matched {} {} {:#x}:{:#x}", info.product.value_or("-"),
                                info.transport.value_or("-"), info.vendor_id.value_or(0),
                                info.product_id.value_or(0)));
  }
  void device_removed(hid::DeviceRef) override { lines.push_back("removed"); }
  void input_value(const hid::InputValue& v) override {
    // Page and usage are in hex and the value in decimal: the left button going down reads
    // "0x9/0x1 1" and a scroll of -2 reads "0x1/0x38 -2".
    lines.push_back(fmt::format("{:#x}/{:#x} {}", v.usage_page, v.usage, v.value));
  }
  std::vector<std::string> lines;
};

struct MouseHidTest : MouseTest {
  // Needs start() first, since the manager comes from the mouse's own HID system.
  void open_manager() {
    manager_hid = mouse->hid().create_manager("Kestrival Mouse");
    ASSERT_TRUE(manager_hid);
    ASSERT_EQ(manager_hid->open(), 0);
    manager_hid->schedule(seen);
  }
  // Runs the manager's callbacks (in real time: the mouse's clock is the manual one) until
  // `count` lines have come.
  std::vector<std::string> run_until_lines(std::size_t count) {
    // Each run gets a deadline 20 ms ahead so that the count is looked at again, and the overall
    // limit ends the loop if a line never comes; the caller then compares what did. Lines are not
    // cleared, so `count` is the total since the test began.
    const sync::Context real = testkit::real_time_limit();
    while (seen.lines.size() < count && !real.expired())
      (void)manager_hid->run_until(real, sync::system_clock().now() + 20ms);
    return seen.lines;
  }
  void TearDown() override {
    // The manager came from the mouse's HID system, so it goes before the base class releases the
    // mouse.
    manager_hid.reset();
    MouseTest::TearDown();
  }

  // Declared before the manager that calls into it, so it is destroyed after the manager.
  HidLines seen;
  std::unique_ptr<hid::Manager> manager_hid;
};

TEST_F(MouseHidTest, ItsHidDeviceSendsTheInputAndGoesAwayWhileItReboots) {
  start();
  EXPECT_EQ(mouse->hid().check_listen_access(), hid::Access::Granted);
  open_manager();
  EXPECT_TRUE(mouse->press(MouseButton::Left, true));
  EXPECT_TRUE(mouse->press(MouseButton::Sw3, true));
  EXPECT_TRUE(mouse->press(MouseButton::Sw4, false));
  EXPECT_TRUE(mouse->press(MouseButton::Middle, true));
  EXPECT_TRUE(mouse->press(MouseButton::Right, false));
  EXPECT_TRUE(mouse->scroll(-2));
  EXPECT_TRUE(mouse->move(5, 0));
  EXPECT_TRUE(mouse->move(-1, 7));
  // Ten lines are the match and nine values from eight calls, because a move sends one value per
  // axis that is not zero: move(5, 0) gives X alone, move(-1, 7) gives X and Y. Sw3 and Sw4 arrive
  // as keyboard usages on page 7, the other buttons on page 9.
  EXPECT_EQ(
      run_until_lines(10),
      (std::vector<std::string>{"matched Kestrival Mouse Bluetooth Low Energy 0x2fe3:0x7",
                                "0x9/0x1 1", "0x7/0x28 1", "0x7/0x2a 0", "0x9/0x3 1", "0x9/0x2 0",
                                "0x1/0x38 -2", "0x1/0x30 5", "0x1/0x30 -1", "0x1/0x31 7"}));

  mouse->reboot();
  // Input is refused as soon as reboot() returns, before the manager has run and reported the
  // removal.
  EXPECT_FALSE(mouse->press(MouseButton::Left, false));
  EXPECT_FALSE(mouse->scroll(1));
  EXPECT_FALSE(mouse->move(1, 1));
  EXPECT_EQ(run_until_lines(11).back(), "removed");
  ASSERT_TRUE(radio->wait_idle());
  clock.advance(mouse->config().timings.boot_time);
  ASSERT_TRUE(radio->wait_idle());
  // The manager is not opened again: the same one matches the device anew once the mouse has
  // booted.
  EXPECT_EQ(run_until_lines(12).back(), "matched Kestrival Mouse Bluetooth Low Energy 0x2fe3:0x7");
  EXPECT_TRUE(mouse->press(MouseButton::Left, false));
  EXPECT_EQ(run_until_lines(13).back(), "0x9/0x1 0");
}

TEST_F(MouseHidTest, WithoutItsSystemLinkNoDeviceIsThere) {
  MouseConfig config;
  config.identity.system_link = false;
  start(config);
  open_manager();
  // Opening the manager succeeds without a device. The run after this gives a match 50 ms of real
  // time to show up before the lines are checked.
  EXPECT_FALSE(mouse->press(MouseButton::Left, true));
  (void)manager_hid->run_until(testkit::real_time_limit(), sync::system_clock().now() + 50ms);
  EXPECT_TRUE(seen.lines.empty());
}

TEST(MouseTimingsTest, PacedShortensTheFirmwaresDelaysAndKeepsTheLinkRates) {
  using namespace std::chrono_literals;
  // A factor of 0.1 leaves a tenth of each firmware delay, so a boot time of 2 s becomes 200 ms.
  const MouseTimings paced = MouseTimings{}.paced(0.1);
  EXPECT_EQ(paced.reset_delay, 10ms);
  EXPECT_EQ(paced.boot_time, 200ms);
  EXPECT_EQ(paced.swap_time, 500ms);
  EXPECT_EQ(paced.confirm_delay, 1s);
  EXPECT_EQ(paced.fail_delay, 1s);
  EXPECT_EQ(paced.late_answer, 600ms);
  // The two intervals are not scaled: 10 ms frames sent every 1 ms would outrun the audio they
  // hold.
  EXPECT_EQ(paced.advertising_interval, 100ms);
  EXPECT_EQ(paced.frame_interval, 10ms);
}

}  // namespace
}  // namespace kestrival::sim
