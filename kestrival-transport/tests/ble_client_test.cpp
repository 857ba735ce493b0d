// The client and its CoreBluetooth worker against the simulated radio.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kestrival/base/sync/select.hpp"
#include "kestrival/transport/ble_macos/client.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "radio_fixture.hpp"

namespace kestrival::transport::ble_macos {
namespace {

using namespace std::chrono_literals;
using testing::cbuuid;
using testing::identifier;
namespace cb = platform::corebluetooth;

using testing::kMouseId;
// Expected for a refused authorization as well as for the Unauthorized radio state, so both spawn
// tests compare against the same text.
constexpr std::string_view kPermissionText =
    "未获得 macOS 蓝牙权限，请在「系统设置 → 隐私与安全性 → 蓝牙」中允许 Kestrival 访问蓝牙";

// Gives the tests a simulated mouse, a client and a way to move simulated time. The tests advance
// the clock by hand, so a reply that depends on a limit or a tick needs drive or an explicit
// clock.advance. Replies that need no simulated time are awaited with testkit::real_time_limit()
// instead, and such a wait also shows that the clock did not have to move.
class ble_client : public testing::RadioTest {
 protected:
  // Selects the route by which a client can find the mouse: `known` answers a lookup by identifier
  // without a scan, `system_link` puts it among the peripherals the system is connected to, and
  // `advertises` lets a scan hear it.
  struct Presence {
    bool known = false;
    bool system_link = false;
    bool advertises = true;  // its name and the audio service, every 100 ms
  };

  // The device is bound to whatever `server` points to at this moment, so a test that wants a
  // fresh server has to replace it before the call. Without a name the advertisement carries the
  // audio service alone.
  std::shared_ptr<cb::SimDevice> add_mouse(std::string_view id, std::optional<std::string> name,
                                           Presence presence) {
    auto device = add_device(
        {identifier(id), name, testing::mouse_services(), presence.known, presence.system_link},
        server);
    // An advertising device also makes the radio wait on the clock, which changes the `waiters`
    // count that drive needs: two with advertising, one without.
    if (presence.advertises) {
      device->start_advertising({name, std::vector{cbuuid(AUDIO_SERVICE_UUID)}}, 100ms);
    }
    return device;
  }

  // Counts on drive's default of two waiters, so the mouse has to be advertising. The ASSERT lines
  // leave only this helper when they fail; the calling test records the failure and runs on.
  void connect(MacBleClient& client, const FoundDevice& device) {
    auto pending = client.connect(device);
    auto connected = drive(pending, 1s);
    // An empty optional means that no reply came within the second; a reply that carries an error
    // is caught by the next line.
    ASSERT_TRUE(connected);
    ASSERT_TRUE(*connected) << to_string(connected->error());
  }

  // Calls the blocking spawn on the test's own thread, so the radio must already report a definite
  // state. With an unsettled one, nobody would be left to advance the clock to the readiness
  // limit.
  MacBleClient spawn() {
    auto client = MacBleClient::spawn(root, timings);
    EXPECT_TRUE(client) << to_string(client.error());
    return std::move(*client);
  }

  // Waits for a pending reply while the simulated time moves on in `step`s, each step taken
  // only once the worker waits again.
  // `waiters`: the threads that wait on the clock once everything settled (the worker, and the
  // radio while a device advertises).
  template <class T>
  std::optional<typename Pending<T>::Value> drive(Pending<T>& pending, sync::Clock::duration limit,
                                                  sync::Clock::duration step = 50ms,
                                                  std::size_t waiters = 2) {
    // The limit counts simulated time from the call. With 1 s and 50 ms steps the loop advances 20
    // times and looks for the reply 21 times.
    const auto until = clock.now() + limit;
    for (;;) {
      // The radio has to settle before the waiters are counted, and both must happen before the
      // clock moves. Otherwise a step could pass while a thread is still handling the previous
      // one, and the measured times would vary from run to run.
      EXPECT_TRUE(radio->wait_idle());
      EXPECT_TRUE(clock.wait_for_waiters(waiters));
      // A child context with no time left turns the wait into a poll: it returns a reply that is
      // already there and otherwise comes back empty at once.
      if (auto value = pending.wait(root.child(0s))) return value;
      // Tested after the poll, so a reply produced by the very last step still counts.
      if (clock.now() >= until) return std::nullopt;
      clock.advance(step);
    }
  }

  // The search may take 12 s but is driven for only 2 s, so a missing device shows up here as no
  // reply and not as the search's own error. After such a failure the caller gets a default
  // FoundDevice and continues.
  FoundDevice find(MacBleClient& client, std::optional<std::string> target) {
    auto pending = client.find_kestrival(std::move(target), 12s);
    auto found = drive(pending, 2s);
    EXPECT_TRUE(found && *found);
    return found && *found ? std::move(**found) : FoundDevice{};
  }

  // Moves the simulated time on in steps until `condition` holds (at most 2 s of it).
  template <class F>
  bool drive_until(F condition, sync::Clock::duration step = 50ms) {
    // Unlike drive, this loop waits for the radio alone and not for the threads on the clock, so
    // it suits conditions read from the radio, such as its link count. The condition is tested
    // before the time, hence at least once.
    const auto until = clock.now() + 2s;
    for (;;) {
      EXPECT_TRUE(radio->wait_idle());
      if (condition()) return true;
      if (clock.now() >= until) return false;
      clock.advance(step);
    }
  }

  // Shared by the devices that add_mouse creates. Tests set its values and faults through this
  // pointer, also after the device has been added.
  std::shared_ptr<testing::TableServer> server = std::make_shared<testing::TableServer>();
  // Kept in the fixture so that a check written before the device exists can still reach it when
  // it runs.
  std::shared_ptr<cb::SimDevice> mouse_;
};

// Only the authorization differs between the rows, and the radio's state is left alone, so a
// refusal can come from nothing else.
TEST_F(ble_client, SpawnAcceptsOnlyUndeterminedOrAllowedPermission) {
  struct Case {
    cb::CBManagerAuthorization authorization;
    bool spawns;
  };
  // The refusals first: a client spawned by an earlier row still winds its threads down while
  // the next row counts them.
  const Case cases[] = {{cb::CBManagerAuthorization::Restricted, false},
                        {cb::CBManagerAuthorization::Denied, false},
                        {cb::CBManagerAuthorization::NotDetermined, true},
                        {cb::CBManagerAuthorization::AllowedAlways, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.authorization));
    radio->set_authorization(c.authorization);
    // Taken directly before the call, so that the comparison after a refusal covers what spawn
    // itself started.
    const auto threads_before = sync::live_threads().size();
    auto client = MacBleClient::spawn(root, timings);
    if (c.spawns) {
      EXPECT_TRUE(client);
      continue;
    }
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), TransportError::bluetooth(std::string(kPermissionText)));
    EXPECT_EQ(sync::live_threads().size(), threads_before);  // no worker was started
  }
}

// A definite bad state fails spawn with that state's text. Unknown and Resetting are not answers
// yet: spawn keeps waiting through them and gives up with the timeout text once timings.ready has
// passed.
TEST_F(ble_client, SpawnFailsWithTheStatesTextOrWhenTheStateNeverSettles) {
  struct Case {
    cb::CBManagerState state;
    std::string_view text;
  };
  const Case cases[] = {
      {cb::CBManagerState::PoweredOff, "macOS 蓝牙未开启，请先打开系统蓝牙"},
      {cb::CBManagerState::Unsupported, "当前设备不支持低功耗蓝牙 (BLE)"},
      {cb::CBManagerState::Unauthorized, kPermissionText},
      {cb::CBManagerState::Unknown, kReadyTimeoutText},
      {cb::CBManagerState::Resetting, kReadyTimeoutText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    radio->set_state(c.state);
    // spawn blocks until the state is settled, so it runs in a task while this thread stays free
    // to move the clock. The task hands back the error, or an empty optional if spawn succeeded.
    auto client = testkit::run_in_task(root, [this](const sync::Context& ctx) {
      auto spawned = MacBleClient::spawn(ctx, timings);
      return spawned ? std::optional<TransportError>() : spawned.error();
    });
    // The other rows must fail without any simulated time passing, so the clock is left where it
    // is for them.
    if (c.text == kReadyTimeoutText) {
      ASSERT_TRUE(clock.wait_for_waiters(2));  // the worker's tick and spawn's readiness wait
      clock.advance(timings.ready);
    }
    auto error = client.recv(testkit::real_time_limit());
    // The first check says that the task answered, the second that its answer holds an error.
    ASSERT_TRUE(error && *error);
    EXPECT_EQ(**error, TransportError::bluetooth(std::string(c.text)));
  }
}

// The clock is never advanced here, so the state change alone has to wake spawn.
TEST_F(ble_client, SpawnWaitsForTheFirstDefiniteState) {
  radio->set_state(cb::CBManagerState::Unknown);
  auto client = testkit::run_in_task(root, [this](const sync::Context& ctx) {
    return MacBleClient::spawn(ctx, timings).has_value();
  });
  // Makes sure that spawn is already waiting before the state changes. Without this it could find
  // PoweredOn on its first look, and the wait would go untested.
  ASSERT_TRUE(clock.wait_for_waiters(2));
  radio->set_state(cb::CBManagerState::PoweredOn);
  auto spawned = client.recv(testkit::real_time_limit());
  ASSERT_TRUE(spawned);
  EXPECT_TRUE(*spawned);
}

// The device neither advertises nor bears the expected name, so the identifier alone must lead to
// it. The spaces around the target have to be ignored.
TEST_F(ble_client, FindsAKnownIdentifierAtOnceWithoutScanning) {
  add_mouse(kMouseId, "Other name", {.known = true, .advertises = false});
  auto client = spawn();
  auto pending = client.find_kestrival(std::string(" ") + std::string(kMouseId) + " ", 12s);
  // Awaited without moving the clock: a reply that needed a worker tick or a scan period would not
  // arrive.
  auto found = pending.wait(testkit::real_time_limit());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(crypto::format_hyphenated((*found)->id), kMouseId);
  EXPECT_EQ((*found)->name, "Other name");
}

// Upper case, braces, missing hyphens and the urn:uuid: prefix must all lead to the same lookup,
// while an identifier that differs in its last digit must not.
TEST_F(ble_client, AKnownIdentifierIsAskedForInEveryWrittenForm) {
  struct Case {
    std::string target;
    bool found_at_once;
  };
  const Case cases[] = {
      {"5F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", true},
      {"{5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", true},
      {"5f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", true},
      {"urn:uuid:5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {"5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c", false},  // another identifier: a search
  };
  add_mouse(kMouseId, std::nullopt, {.known = true, .advertises = false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto client = spawn();
    const auto asked = clock.now();
    auto pending = client.find_kestrival(c.target, 1s);
    // One waiter, because nothing advertises and only the worker waits on the clock.
    auto found = drive(pending, 2s, 50ms, 1);
    ASSERT_TRUE(found);
    // The last row falls through to a real search, which runs for its whole limit of 1 s and then
    // reports that nothing was found.
    if (!c.found_at_once) {
      EXPECT_EQ(found->error().kind, TransportError::Kind::DeviceNotFound);
      continue;
    }
    ASSERT_TRUE(*found) << to_string(found->error());
    EXPECT_EQ(crypto::format_hyphenated((*found)->id), kMouseId);
    EXPECT_EQ((*found)->name, "Kestrival Mouse");  // a nameless peripheral
    // No step was taken: drive found the reply on its first poll, before any clock.advance.
    EXPECT_EQ(clock.now(), asked);
  }
}

// The mouse is neither known nor advertising, so the system's list of connected peripherals is the
// only way to find it.
TEST_F(ble_client, FindsAmongSystemConnectedPeripheralsByTheNameRules) {
  struct Case {
    const char* name_of_case;
    std::optional<std::string> name;
    std::optional<std::string> target;
    std::optional<std::string> found_name;  // none: nothing found within the limit
  };
  // Without a target a nameless peripheral is accepted and reported under the default name, while
  // a name in another letter case is refused. A matching identifier as target overrides the name:
  // "Desk Mouse" is then found although it is not called Kestrival Mouse.
  const Case cases[] = {
      {"nameless mouse, no target", std::nullopt, std::nullopt, "Kestrival Mouse"},
      {"named mouse, no target", "Kestrival Mouse", std::nullopt, "Kestrival Mouse"},
      {"other case, no target", "kestrival mouse", std::nullopt, std::nullopt},
      {"other device, its identifier as target", "Desk Mouse", std::string(kMouseId), "Desk Mouse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_of_case);
    auto device = add_mouse(kMouseId, c.name, {.system_link = true, .advertises = false});
    auto client = spawn();
    auto pending = client.find_kestrival(c.target, 1s);
    auto found = drive(pending, 2s, 50ms, 1);
    ASSERT_TRUE(found);
    if (c.found_name) {
      ASSERT_TRUE(*found) << to_string(found->error());
      EXPECT_EQ((*found)->name, *c.found_name);
    } else {
      ASSERT_FALSE(*found);
      EXPECT_EQ(found->error().kind, TransportError::Kind::DeviceNotFound);
    }
    // The next row adds a device with the same identifier, so this one has to go first.
    device->remove();
  }
}

// The device is neither known nor linked, which leaves the scan as the only route. Each row pairs
// the peripheral's own name with what the advertisement says.
TEST_F(ble_client, FindsByAdvertisementAndRefusesDecoys) {
  struct Case {
    const char* name_of_case;
    std::optional<std::string> name;
    cb::AdvertisementData advertisement;
    std::optional<std::string> target;
    std::optional<std::string> found_name;
  };
  const std::vector<cb::CBUUID> audio{cbuuid(AUDIO_SERVICE_UUID)};
  // The reported name is the advertised local name first, then the peripheral's name, then the
  // default. The audio service is enough to accept a device called "Speaker" as long as no target
  // is given; with a target that names another identifier, the same advertisement is refused.
  const Case cases[] = {
      {"local name wins",
       "Peripheral name",
       {"Kestrival Mouse", std::nullopt},
       {},
       "Kestrival Mouse"},
      {"longer local name",
       std::nullopt,
       {"Kestrival Mouse A1", std::nullopt},
       {},
       "Kestrival Mouse A1"},
      {"audio service only", "Speaker", {std::nullopt, audio}, {}, "Speaker"},
      {"audio service, no names", std::nullopt, {std::nullopt, audio}, {}, "Kestrival Mouse"},
      {"audio service but a target",
       "Speaker",
       {std::nullopt, audio},
       "00000000-0000-0000-0000-000000000001",
       std::nullopt},
      {"other letter case", "KESTRIVAL MOUSE", {"kestrival mouse", std::nullopt}, {}, std::nullopt},
      {"nameless, nothing advertised",
       std::nullopt,
       {std::nullopt, std::nullopt},
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_of_case);
    auto device = add_mouse(kMouseId, c.name, {.advertises = false});
    // Started here and not by add_mouse, whose advertisement would contain the audio service in
    // every row and so make the decoys acceptable.
    device->start_advertising(c.advertisement, 100ms);
    auto client = spawn();
    auto pending = client.find_kestrival(c.target, 1s);
    // The device advertises, so the default of two waiters applies.
    auto found = drive(pending, 2s);
    ASSERT_TRUE(found);
    if (c.found_name) {
      ASSERT_TRUE(*found) << to_string(found->error());
      EXPECT_EQ((*found)->name, *c.found_name);
      EXPECT_EQ(crypto::format_hyphenated((*found)->id), kMouseId);
    } else {
      ASSERT_FALSE(*found);
      EXPECT_EQ(found->error().kind, TransportError::Kind::DeviceNotFound);
    }
    device->remove();
  }
}

// No device exists at all, so the search can end only by its limit.
TEST_F(ble_client, SearchFailsWithinOneTickAfterItsLimit) {
  auto client = spawn();
  const auto started = clock.now();
  auto pending = client.find_kestrival(std::nullopt, 12s);
  // The small step keeps the measured time precise, and 13 s leaves room for the late tick after
  // the 12 s limit.
  auto found = drive(pending, 13s, 10ms, 1);
  ASSERT_TRUE(found);
  ASSERT_FALSE(*found);
  EXPECT_EQ(found->error(), TransportError::device_not_found(
                                "未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）"));
  const auto waited = clock.now() - started;
  EXPECT_GE(waited, 12s);
  // The search may notice its limit as late as one worker tick afterwards, and drive sees the
  // reply up to one further 10 ms step later.
  EXPECT_LE(waited, 12s + timings.worker_tick + 10ms);
}

// One search runs at a time: a new one ends the old one with an error of its own, and then runs to
// its own limit.
TEST_F(ble_client, ASecondSearchInterruptsTheFirst) {
  auto client = spawn();
  auto first = client.find_kestrival(std::nullopt, 12s);
  auto second = client.find_kestrival(std::nullopt, 1s);
  // The clock has not moved since both calls, so it is the second command that ends the first
  // search and not its 12 s limit.
  auto interrupted = first.wait(testkit::real_time_limit());
  ASSERT_TRUE(interrupted && !*interrupted);
  EXPECT_EQ(interrupted->error(), TransportError::bluetooth("蓝牙设备搜索被中断"));
  auto found = drive(second, 2s, 50ms, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->error().kind, TransportError::Kind::DeviceNotFound);
}

// Covers the answers given when something is missing: no connection, a service the mouse lacks,
// and a characteristic that no discovery has reported yet.
TEST_F(ble_client, OperationsBeforeAConnectionAndOnUnknownCharacteristics) {
  server->set_value(AUDIO_INFO_UUID, {1, 2});
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  // Without a connection a read and a discovery fail at once, each with its own text.
  EXPECT_EQ(*client.read_char(AUDIO_INFO_UUID).wait(limit),
            Pending<Bytes>::Value(fail(TransportError::bluetooth("BLE 未连接"))));
  EXPECT_EQ(
      *client.discover_services({AUDIO_SERVICE_UUID}).wait(limit),
      Pending<std::vector<crypto::Uuid>>::Value(fail(TransportError::bluetooth("未连接外设"))));
  const auto device = find(client, std::string(kMouseId));
  connect(client, device);
  // A service that the mouse does not offer is no error; the discovery succeeds with an empty
  // list.
  auto none = *client.discover_services({SMP_SERVICE_UUID}).wait(limit);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The server does hold this characteristic, but its service was never discovered on this
  // connection. It therefore counts as unknown, and the error is a protocol mismatch and not a
  // Bluetooth failure.
  EXPECT_EQ(*client.read_char(AUDIO_INFO_UUID).wait(limit),
            Pending<Bytes>::Value(fail(TransportError::protocol_mismatch(
                "未找到特征值 7a6f0003-8e21-4a31-9b55-766f6c736500"))));
  client.unsubscribe(limit, AUDIO_STREAM_UUID);  // answered although unknown
}

TEST_F(ble_client, ReadsWritesSubscribesAndStreamsInOrder) {
  server->set_value(AUDIO_INFO_UUID, {1, 1, 0x80, 0x3e, 0x10, 0x27, 0x28, 0});
  server->set_value(TOUCHPAD_GAIN_UUID, {2});
  auto mouse = add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  const auto device = find(client, std::string(kMouseId));
  connect(client, device);
  auto characteristics =
      *client.discover_services({AUDIO_SERVICE_UUID, BATTERY_SERVICE_UUID, TOUCHPAD_SERVICE_UUID})
           .wait(limit);
  ASSERT_TRUE(characteristics);
  // Both lists are sorted, because the order in which characteristics are reported is not part of
  // what is tested.
  std::sort(characteristics->begin(), characteristics->end());
  std::vector<crypto::Uuid> expected{AUDIO_STREAM_UUID, AUDIO_INFO_UUID, BATTERY_LEVEL_UUID,
                                     TOUCHPAD_GAIN_UUID};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*characteristics, expected);

  EXPECT_EQ(*client.read_char(AUDIO_INFO_UUID).wait(limit),
            Pending<Bytes>::Value(Bytes{1, 1, 0x80, 0x3e, 0x10, 0x27, 0x28, 0}));
  // The last argument asks for an acknowledged write, so the read that follows must already see
  // the new value.
  ASSERT_TRUE(*client.write_char(TOUCHPAD_GAIN_UUID, {5}, true).wait(limit));
  EXPECT_EQ(*client.read_char(TOUCHPAD_GAIN_UUID).wait(limit), Pending<Bytes>::Value(Bytes{5}));

  ASSERT_TRUE(*client.subscribe(AUDIO_STREAM_UUID).wait(limit));
  // The stream can be taken once; a second call yields nothing.
  auto stream = client.take_notifications();
  ASSERT_TRUE(stream);
  EXPECT_FALSE(client.take_notifications());
  // Each notification carries its own index, so a lost, doubled or reordered one shows up as a
  // mismatch in the loop below.
  for (std::uint8_t i = 0; i < 20; ++i)
    mouse->notify(cbuuid(AUDIO_STREAM_UUID), {i, i});
  mouse->notify(cbuuid(BATTERY_LEVEL_UUID), {50});  // not subscribed: never forwarded
  for (std::uint8_t i = 0; i < 20; ++i) {
    auto item = stream->recv(limit);
    ASSERT_TRUE(item);
    const auto* value = std::get_if<stream_item::Value>(&*item);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->characteristic, AUDIO_STREAM_UUID);
    EXPECT_EQ(value->data, (Bytes{i, i}));
  }
  EXPECT_TRUE(client.is_connected(limit));
  mouse->disconnect_all(
      cb::CBError{cb::kPeerDisconnected, "The specified device has disconnected from us."});
  // The next item after the 20 values must be the disconnect. A forwarded battery value would
  // stand before it in the stream, and std::get would throw on it.
  auto lost = stream->recv(limit);
  ASSERT_TRUE(lost);
  // The text joins a fixed beginning with the description that the system gave for the lost link.
  EXPECT_EQ(std::get<stream_item::Disconnected>(*lost).text,
            "BLE 连接已断开: The specified device has disconnected from us.");
  EXPECT_FALSE(client.is_connected(limit));
}

// Each row prepares a fault, connects a new client and compares the text of the error that its
// check brings back. Rows without a fault rely on what the simulated characteristics refuse by
// themselves.
TEST_F(ble_client, FailuresTheSystemReportsCarryTheirOwnTexts) {
  const cb::CBError refused{cb::kAttRequestNotSupported, "The request is not supported."};
  using Check = std::function<std::optional<TransportError>(MacBleClient&)>;
  // A function and not a value, so that every wait in a row gets a full limit of its own.
  const auto limit = [] { return testkit::real_time_limit(); };
  // Comes back empty both when no reply arrived and when the operation succeeded; either way the
  // row fails at the check that an error exists.
  const auto error_of = [](auto value) -> std::optional<TransportError> {
    if (!value || *value) return std::nullopt;
    return value->error();
  };
  // Discovery has to come before a read, write or subscription, which would otherwise fail because
  // the characteristic is unknown.
  const auto discover_all = [&](MacBleClient& client) {
    return client.discover_services({AUDIO_SERVICE_UUID, BATTERY_SERVICE_UUID}).wait(limit());
  };
  struct Case {
    const char* name;
    std::function<void()> fault;
    Check check;
    std::string text;
  };
  const Case cases[] = {
      {"service discovery refused",
       [&] { server->answer_service_discovery(cb::SimResponse::fail(refused)); },
       [&](MacBleClient& client) { return error_of(discover_all(client)); },
       "GATT 服务发现失败: The request is not supported."},
      {"characteristic discovery refused",
       [&] {
         server->answer_characteristic_discovery(BATTERY_SERVICE_UUID,
                                                 cb::SimResponse::fail(refused));
       },
       [&](MacBleClient& client) { return error_of(discover_all(client)); },
       "GATT 特征值发现失败 (0000180f-0000-1000-8000-00805f9b34fb): The request is not "
       "supported."},
      {"read refused", [] {},
       [&](MacBleClient& client) {
         (void)discover_all(client);
         return error_of(client.read_char(BATTERY_LEVEL_UUID).wait(limit()));
       },
       "读取特征值失败（请确认已在系统蓝牙配对加密）: Reading is not permitted."},
      {"acknowledged write refused", [] {},
       [&](MacBleClient& client) {
         (void)discover_all(client);
         return error_of(client.write_char(AUDIO_INFO_UUID, {1}, true).wait(limit()));
       },
       "写入特征值失败: Writing is not permitted."},
      {"subscription refused", [] {},
       [&](MacBleClient& client) {
         (void)discover_all(client);
         return error_of(client.subscribe(AUDIO_INFO_UUID).wait(limit()));
       },
       "订阅特征值通知失败: The request is not supported."},
      {"link lost without a description", [&] { server->set_silent(AUDIO_INFO_UUID); },
       [&](MacBleClient& client) {
         (void)discover_all(client);
         auto stream = client.take_notifications();
         // The characteristic is silent, so this read stays open until the link is lost and must
         // then fail with the same text as the stream.
         auto read = client.read_char(AUDIO_INFO_UUID);
         // Waits until the read has reached the mouse. If the link broke earlier, the read might
         // still be queued and would not test an operation in progress.
         EXPECT_TRUE(testkit::eventually([&] { return server->reads(AUDIO_INFO_UUID) > 0; }));
         // An empty description must leave the fixed text without the colon and the space that
         // normally join the two.
         mouse_->disconnect_all(cb::CBError{cb::kPeerDisconnected, ""});
         auto lost = stream->recv(limit());
         EXPECT_TRUE(lost);
         if (lost) {
           EXPECT_EQ(std::get<stream_item::Disconnected>(*lost).text, "BLE 连接已断开");
         }
         return error_of(read.wait(limit()));
       },
       "BLE 连接已断开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each row keeps one row's fault out of the next. It must be in place
    // before add_mouse binds the device to it and before the fault is set on it.
    server = std::make_shared<testing::TableServer>();
    mouse_ = add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
    c.fault();
    auto client = spawn();
    const auto device = find(client, std::string(kMouseId));
    connect(client, device);
    const auto error = c.check(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, TransportError::bluetooth(c.text));
    client.disconnect(limit());
    // Frees the identifier for the next row, after the disconnect has ended this row's client.
    mouse_->remove();
  }
}

// The second discovery asks for two services only, yet its answer also contains the audio
// characteristics from the first. A caller thus gets the full set known since the connect and not
// merely what is new.
TEST_F(ble_client, ACaughtUpDiscoveryListsEveryCharacteristicSinceTheConnect) {
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  connect(client, find(client, std::string(kMouseId)));
  ASSERT_TRUE(*client.discover_services({AUDIO_SERVICE_UUID}).wait(limit));
  auto all = *client.discover_services({BATTERY_SERVICE_UUID, TOUCHPAD_SERVICE_UUID}).wait(limit);
  ASSERT_TRUE(all);
  std::sort(all->begin(), all->end());
  std::vector<crypto::Uuid> expected{AUDIO_STREAM_UUID, AUDIO_INFO_UUID, BATTERY_LEVEL_UUID,
                                     TOUCHPAD_GAIN_UUID};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*all, expected);
}

// While a discovery gets no answer, the worker carries out nothing else. Commands wait in order
// behind it, and they run once it gives up.
TEST_F(ble_client, AStalledServiceDiscoveryHoldsTheCommandsForFifteenSeconds) {
  server->set_value(TOUCHPAD_GAIN_UUID, {2});
  auto mouse = add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  connect(client, find(client, std::string(kMouseId)));
  // Makes the gain characteristic known, so that the writes below can be carried out after the
  // stall and do not fail as unknown.
  ASSERT_TRUE(*client.discover_services({TOUCHPAD_SERVICE_UUID}).wait(limit));
  mouse->stop_advertising();  // the radio leaves the clock alone
  server->answer_service_discovery(cb::SimResponse::silent());
  // Moves the clock to `started` + `until` while `waiters` threads wait on it.
  const auto advance_to = [&](sync::Clock::time_point started, sync::Clock::duration until,
                              std::size_t waiters) {
    // Waits for the waiters before each step of 100 ms, so that no thread misses a step. The
    // limits used with it are reached exactly when they are multiples of that step.
    while (clock.now() - started < until) {
      ASSERT_TRUE(clock.wait_for_waiters(waiters));
      clock.advance(100ms);
    }
  };

  // The replies are kept and not awaited, which leaves one stalled discovery with three writes
  // queued behind it.
  auto stalled = client.discover_services({AUDIO_SERVICE_UUID});
  std::vector<Pending<void>> writes;
  for (std::uint8_t gain = 3; gain <= 5; ++gain)
    writes.push_back(client.write_char(TOUCHPAD_GAIN_UUID, {gain}, true));
  ASSERT_TRUE(radio->wait_idle());
  auto started = clock.now();
  // Stops one step before the limit, to show that the discovery is still open and no write has
  // slipped past it.
  advance_to(started, timings.service_discovery - 100ms, 1);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(stalled.wait(root.child(0s)));
  EXPECT_TRUE(server->writes().empty());
  // This last step reaches the limit exactly. The discovery fails, and the writes follow without
  // any more simulated time.
  clock.advance(100ms);
  EXPECT_EQ(*stalled.wait(limit), Pending<std::vector<crypto::Uuid>>::Value(
                                      fail(TransportError::bluetooth("GATT 服务发现超时"))));
  for (auto& write : writes)
    EXPECT_TRUE(*write.wait(limit));
  const auto done = server->writes();
  ASSERT_EQ(done.size(), 3u);
  // The gains 3, 4 and 5 must arrive in the order in which they were sent.
  for (std::size_t i = 0; i < done.size(); ++i)
    EXPECT_EQ(done[i].data, cb::Bytes{static_cast<std::uint8_t>(3 + i)});

  // A worker held that long answers neither an unsubscribe nor a disconnect in time: the
  // client's own limits end both, without an error.
  auto again = client.discover_services({AUDIO_SERVICE_UUID});
  ASSERT_TRUE(radio->wait_idle());
  started = clock.now();
  // Both calls block until their own limits run out, so they run in a task while this thread moves
  // the clock. The task returns the time after each call, measured from the same start.
  auto ended = testkit::run_in_task(root, [&](const sync::Context& ctx) {
    client.unsubscribe(ctx, AUDIO_STREAM_UUID);
    const auto unsubscribed = clock.now() - started;
    client.disconnect(ctx);
    return std::pair(unsubscribed, clock.now() - started);
  });
  // Two threads wait on the clock now: the worker inside the discovery and the task inside
  // unsubscribe or disconnect.
  advance_to(started, timings.unsubscribe + timings.disconnect, 2);
  auto waited = ended.recv(limit);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->first, timings.unsubscribe);
  // The two limits add up because the calls run one after the other.
  EXPECT_EQ(waited->second, timings.unsubscribe + timings.disconnect);
  // The disconnect has returned to its caller, but the worker has not reached the command yet, so
  // the link still stands.
  EXPECT_EQ(radio->link_count(), 1u);
  // The disconnect is still carried out once the discovery gives up.
  advance_to(started, timings.service_discovery, 1);
  EXPECT_EQ(again.wait(limit)->error(), TransportError::bluetooth("GATT 服务发现超时"));
  EXPECT_TRUE(testing::wait_thread_gone("kestrival-corebluetooth"));
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(radio->link_count(), 0u);
}

// A connect ends the scan and the time limit of a running search, yet does not answer that search.
// It stays open and can still be answered by a look at the peripherals the system is connected to.
TEST_F(ble_client, AConnectStopsTheSearchsScanAndItsLimit) {
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true, .advertises = false});
  auto client = spawn();
  const auto device =
      **client.find_kestrival(std::string(kMouseId), 1s).wait(testkit::real_time_limit());
  auto search = client.find_kestrival(std::nullopt, 1s);
  // The worker takes each command in its own time: the search's scan starts, then the connect
  // stops it.
  ASSERT_TRUE(testkit::eventually([&] { return radio->scanning_count() == 1; }));
  // The mouse does not advertise, so this connect stays open. Its reply is held but not awaited,
  // because only its effect on the scan matters here.
  auto connect = client.connect(device);
  ASSERT_TRUE(testkit::eventually([&] { return radio->scanning_count() == 0; }));
  // A mouse that advertises from now on is no longer heard.
  constexpr std::string_view kOtherId = "0b1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  auto other = add_mouse(kOtherId, "Kestrival Mouse", {.advertises = true});
  // The 3 s go well beyond the search's limit of 1 s. If that limit were still running, a
  // not-found error would have arrived.
  EXPECT_FALSE(drive(search, 3s));  // nor does the limit apply any more
  // Only the tick's look among the system's connected peripherals can still answer it.
  other->set_system_link(true);
  const auto linked = clock.now();
  // Small steps, so that the bound of one worker tick below can be measured closely.
  auto found = drive(search, 1s, 10ms);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(crypto::format_hyphenated((*found)->id), kOtherId);
  EXPECT_LE(clock.now() - linked, timings.worker_tick + 10ms);
}

// Giving up the reply does not cancel the connect itself. The system still makes the link as soon
// as the mouse appears, and it takes a disconnect to end it.
TEST_F(ble_client, AnAbandonedConnectGoesOnUntilTheDisconnect) {
  auto mouse = add_mouse(kMouseId, "Kestrival Mouse", {.known = true, .advertises = false});
  auto client = spawn();
  const auto device =
      **client.find_kestrival(std::string(kMouseId), 1s).wait(testkit::real_time_limit());
  {
    // The mouse is silent, so no reply comes within the second, and the pending reply is dropped
    // at the end of this block.
    auto abandoned = client.connect(device);
    EXPECT_FALSE(drive(abandoned, 1s, 50ms, 1));
  }
  mouse->start_advertising({"Kestrival Mouse", std::nullopt}, 100ms);
  // Nobody waits for the connect any more, so the link count is the only sign that it went
  // through.
  ASSERT_TRUE(drive_until([&] { return radio->link_count() == 1; }));
  client.disconnect(testkit::real_time_limit());
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(radio->link_count(), 0u);
}

// Resetting is a passing state that must not answer anyone. PoweredOff is final for whoever waits:
// the readiness wait in spawn, a read and a search all fail with the same text.
TEST_F(ble_client, ResettingLeavesEveryWaiterWaitingABadStateFailsThemAll) {
  const auto off = TransportError::bluetooth("macOS 蓝牙未开启，请先打开系统蓝牙");
  const auto limit = testkit::real_time_limit();
  // Readiness.
  radio->set_state(cb::CBManagerState::Unknown);
  auto spawned = testkit::run_in_task(root, [this](const sync::Context& ctx) {
    auto client = MacBleClient::spawn(ctx, timings);
    return client ? std::optional<TransportError>() : client.error();
  });
  ASSERT_TRUE(clock.wait_for_waiters(2));
  radio->set_state(cb::CBManagerState::Resetting);
  ASSERT_TRUE(radio->wait_idle());
  // Both threads are waiting again after the change, so the empty poll that follows means that
  // spawn saw Resetting and went on waiting.
  ASSERT_TRUE(clock.wait_for_waiters(2));
  EXPECT_FALSE(spawned.recv(root.child(0s)));
  radio->set_state(cb::CBManagerState::PoweredOff);
  auto refused = spawned.recv(limit);
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ(**refused, off);

  // A search and a read in progress.
  radio->set_state(cb::CBManagerState::PoweredOn);
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  connect(client, find(client, std::string(kMouseId)));
  ASSERT_TRUE(*client.discover_services({AUDIO_SERVICE_UUID}).wait(limit));
  server->set_silent(AUDIO_INFO_UUID);
  auto read = client.read_char(AUDIO_INFO_UUID);
  // No device has this identifier, so the search stays open; its 12 s are not used up by the 1 s
  // driven below.
  auto search = client.find_kestrival("00000000-0000-0000-0000-000000000009", 12s);
  // The read must be in progress before the state changes, not merely queued.
  ASSERT_TRUE(testkit::eventually([&] { return server->reads(AUDIO_INFO_UUID) > 0; }));
  radio->set_state(cb::CBManagerState::Resetting);
  // A whole second passes in Resetting without an answer to either operation.
  EXPECT_FALSE(drive(search, 1s));
  EXPECT_FALSE(read.wait(root.child(0s)));
  radio->set_state(cb::CBManagerState::PoweredOff);
  EXPECT_EQ(*read.wait(limit), Pending<Bytes>::Value(fail(off)));
  auto searched = *search.wait(limit);
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.error(), off);
}

// The end of the link has to be derived from the state change, since the radio sends no report of
// a disconnect here.
TEST_F(ble_client, PowerOffEndsTheStreamAtOnceEvenWithoutADisconnectReport) {
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  const auto device = find(client, std::string(kMouseId));
  connect(client, device);
  ASSERT_TRUE(*client.discover_services({AUDIO_SERVICE_UUID}).wait(limit));
  ASSERT_TRUE(*client.subscribe(AUDIO_STREAM_UUID).wait(limit));
  auto stream = client.take_notifications();
  server->set_silent(AUDIO_INFO_UUID);
  auto read = client.read_char(AUDIO_INFO_UUID);
  ASSERT_TRUE(testkit::eventually([&] { return server->reads(AUDIO_INFO_UUID) > 0; }));
  // StateOnly holds back the disconnect report, which leaves the new state as the only news the
  // client receives.
  radio->set_powered(false, cb::PowerOffReport::StateOnly);
  EXPECT_EQ(
      *read.wait(limit),
      Pending<Bytes>::Value(fail(TransportError::bluetooth("macOS 蓝牙未开启，请先打开系统蓝牙"))));
  // The read fails with the plain text of the state, while the stream puts the text for a lost
  // connection before it.
  auto lost = stream->recv(limit);
  ASSERT_TRUE(lost);
  EXPECT_EQ(std::get<stream_item::Disconnected>(*lost).text,
            "BLE 连接已断开: macOS 蓝牙未开启，请先打开系统蓝牙");
}

// After a disconnect the client object can still be called: operations fail at once with the text
// for an ended worker, and a second disconnect returns without waiting.
TEST_F(ble_client, DisconnectEndsTheWorkerAndSpendsTheClient) {
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  const auto device = find(client, std::string(kMouseId));
  connect(client, device);
  auto stream = client.take_notifications();
  client.disconnect(limit);
  // A disconnect the client asked for closes the stream without a Disconnected item; that item
  // reports links that were lost.
  EXPECT_EQ(stream->recv(limit).error(), sync::RecvError::Closed);
  auto read = *client.read_char(AUDIO_INFO_UUID).wait(limit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), TransportError::bluetooth("CoreBluetooth 工作线程已退出"));
  EXPECT_FALSE(client.is_connected(limit));
  client.disconnect(limit);  // returns at once
  EXPECT_EQ(radio->link_count(), 0u);
}

// No disconnect is called: the client's destructor at the end of the block must be enough to end
// both the worker and the link.
TEST_F(ble_client, DroppingTheClientEndsItsThreadsAndItsLink) {
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  {
    auto client = spawn();
    const auto device = find(client, std::string(kMouseId));
    connect(client, device);
    EXPECT_EQ(radio->link_count(), 1u);
  }
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(testing::wait_thread_gone("kestrival-corebluetooth"));
  EXPECT_EQ(radio->link_count(), 0u);
}

// The system's name of each thread, from /proc.
std::vector<std::string> system_thread_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A thread may end between the listing and this read. The line then stays empty and an empty
    // name is added, which does no harm to a search for one particular name.
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// Linux keeps at most 15 bytes of a thread's name. Of the 23 characters in
// "kestrival-corebluetooth" the system therefore shows "kestrival-coreb", and a lookup by the full
// name has to go through the registry.
TEST_F(ble_client, TheWorkerThreadsSystemNameIsCutTheRegistryKeepsTheFullName) {
  auto client = spawn();
  const auto live = sync::live_threads();
  EXPECT_NE(std::find(live.begin(), live.end(), "kestrival-corebluetooth"), live.end());
  const auto names = system_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "kestrival-coreb"), names.end());
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
