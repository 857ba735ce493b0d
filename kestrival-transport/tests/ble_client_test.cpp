// The client and its CoreBluetooth worker against the simulated radio.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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

constexpr std::string_view kMouseId = "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kPermissionText =
    "未获得 macOS 蓝牙权限，请在「系统设置 → 隐私与安全性 → 蓝牙」中允许 Kestrival 访问蓝牙";

class ble_client : public testing::RadioTest {
 protected:
  struct Presence {
    bool known = false;
    bool system_link = false;
    bool advertises = true;  // its name and the audio service, every 100 ms
  };

  std::shared_ptr<cb::SimDevice> add_mouse(std::string_view id, std::optional<std::string> name,
                                           Presence presence) {
    auto device = add_device(
        {identifier(id), name, testing::mouse_services(), presence.known, presence.system_link},
        server);
    if (presence.advertises) {
      device->start_advertising({name, std::vector{cbuuid(AUDIO_SERVICE_UUID)}}, 100ms);
    }
    return device;
  }

  void connect(MacBleClient& client, const FoundDevice& device) {
    auto pending = client.connect(device);
    auto connected = drive(pending, 1s);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(*connected) << to_string(connected->error());
  }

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
    const auto until = clock.now() + limit;
    for (;;) {
      EXPECT_TRUE(radio->wait_idle());
      EXPECT_TRUE(clock.wait_for_waiters(waiters));
      if (auto value = pending.wait(root.child(0s))) return value;
      if (clock.now() >= until) return std::nullopt;
      clock.advance(step);
    }
  }

  FoundDevice find(MacBleClient& client, std::optional<std::string> target) {
    auto pending = client.find_kestrival(std::move(target), 12s);
    auto found = drive(pending, 2s);
    EXPECT_TRUE(found && *found);
    return found && *found ? std::move(**found) : FoundDevice{};
  }

  std::shared_ptr<testing::TableServer> server = std::make_shared<testing::TableServer>();
};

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
    auto client = testkit::run_in_task(root, [this](const sync::Context& ctx) {
      auto spawned = MacBleClient::spawn(ctx, timings);
      return spawned ? std::optional<TransportError>() : spawned.error();
    });
    if (c.text == kReadyTimeoutText) {
      ASSERT_TRUE(clock.wait_for_waiters(2));  // the worker's tick and spawn's readiness wait
      clock.advance(timings.ready);
    }
    auto error = client.recv(testkit::real_time_limit());
    ASSERT_TRUE(error && *error);
    EXPECT_EQ(**error, TransportError::bluetooth(std::string(c.text)));
  }
}

TEST_F(ble_client, SpawnWaitsForTheFirstDefiniteState) {
  radio->set_state(cb::CBManagerState::Unknown);
  auto client = testkit::run_in_task(root, [this](const sync::Context& ctx) {
    return MacBleClient::spawn(ctx, timings).has_value();
  });
  ASSERT_TRUE(clock.wait_for_waiters(2));
  radio->set_state(cb::CBManagerState::PoweredOn);
  auto spawned = client.recv(testkit::real_time_limit());
  ASSERT_TRUE(spawned);
  EXPECT_TRUE(*spawned);
}

TEST_F(ble_client, FindsAKnownIdentifierAtOnceWithoutScanning) {
  add_mouse(kMouseId, "Other name", {.known = true, .advertises = false});
  auto client = spawn();
  auto pending = client.find_kestrival(std::string(" ") + std::string(kMouseId) + " ", 12s);
  auto found = pending.wait(testkit::real_time_limit());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(crypto::format_hyphenated((*found)->id), kMouseId);
  EXPECT_EQ((*found)->name, "Other name");
}

TEST_F(ble_client, FindsAmongSystemConnectedPeripheralsByTheNameRules) {
  struct Case {
    const char* name_of_case;
    std::optional<std::string> name;
    std::optional<std::string> target;
    std::optional<std::string> found_name;  // none: nothing found within the limit
  };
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
    device->remove();
  }
}

TEST_F(ble_client, FindsByAdvertisementAndRefusesDecoys) {
  struct Case {
    const char* name_of_case;
    std::optional<std::string> name;
    cb::AdvertisementData advertisement;
    std::optional<std::string> target;
    std::optional<std::string> found_name;
  };
  const std::vector<cb::CBUUID> audio{cbuuid(AUDIO_SERVICE_UUID)};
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
    device->start_advertising(c.advertisement, 100ms);
    auto client = spawn();
    auto pending = client.find_kestrival(c.target, 1s);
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

TEST_F(ble_client, SearchFailsWithinOneTickAfterItsLimit) {
  auto client = spawn();
  const auto started = clock.now();
  auto pending = client.find_kestrival(std::nullopt, 12s);
  auto found = drive(pending, 13s, 10ms, 1);
  ASSERT_TRUE(found);
  ASSERT_FALSE(*found);
  EXPECT_EQ(found->error(), TransportError::device_not_found(
                                "未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）"));
  const auto waited = clock.now() - started;
  EXPECT_GE(waited, 12s);
  EXPECT_LE(waited, 12s + timings.worker_tick + 10ms);
}

TEST_F(ble_client, ASecondSearchInterruptsTheFirst) {
  auto client = spawn();
  auto first = client.find_kestrival(std::nullopt, 12s);
  auto second = client.find_kestrival(std::nullopt, 1s);
  auto interrupted = first.wait(testkit::real_time_limit());
  ASSERT_TRUE(interrupted && !*interrupted);
  EXPECT_EQ(interrupted->error(), TransportError::bluetooth("蓝牙设备搜索被中断"));
  auto found = drive(second, 2s, 50ms, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->error().kind, TransportError::Kind::DeviceNotFound);
}

TEST_F(ble_client, OperationsBeforeAConnectionAndOnUnknownCharacteristics) {
  server->set_value(AUDIO_INFO_UUID, {1, 2});
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  EXPECT_EQ(*client.read_char(AUDIO_INFO_UUID).wait(limit),
            Pending<Bytes>::Value(fail(TransportError::bluetooth("BLE 未连接"))));
  EXPECT_EQ(
      *client.discover_services({AUDIO_SERVICE_UUID}).wait(limit),
      Pending<std::vector<crypto::Uuid>>::Value(fail(TransportError::bluetooth("未连接外设"))));
  const auto device = find(client, std::string(kMouseId));
  connect(client, device);
  auto none = *client.discover_services({SMP_SERVICE_UUID}).wait(limit);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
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
  std::sort(characteristics->begin(), characteristics->end());
  std::vector<crypto::Uuid> expected{AUDIO_STREAM_UUID, AUDIO_INFO_UUID, BATTERY_LEVEL_UUID,
                                     TOUCHPAD_GAIN_UUID};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*characteristics, expected);

  EXPECT_EQ(*client.read_char(AUDIO_INFO_UUID).wait(limit),
            Pending<Bytes>::Value(Bytes{1, 1, 0x80, 0x3e, 0x10, 0x27, 0x28, 0}));
  ASSERT_TRUE(*client.write_char(TOUCHPAD_GAIN_UUID, {5}, true).wait(limit));
  EXPECT_EQ(*client.read_char(TOUCHPAD_GAIN_UUID).wait(limit), Pending<Bytes>::Value(Bytes{5}));

  ASSERT_TRUE(*client.subscribe(AUDIO_STREAM_UUID).wait(limit));
  auto stream = client.take_notifications();
  ASSERT_TRUE(stream);
  EXPECT_FALSE(client.take_notifications());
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
  auto lost = stream->recv(limit);
  ASSERT_TRUE(lost);
  EXPECT_EQ(std::get<stream_item::Disconnected>(*lost).text,
            "BLE 连接已断开: The specified device has disconnected from us.");
  EXPECT_FALSE(client.is_connected(limit));
}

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
  ASSERT_TRUE(testing::eventually([&] { return server->reads(AUDIO_INFO_UUID) > 0; }));
  radio->set_powered(false, cb::PowerOffReport::StateOnly);
  EXPECT_EQ(
      *read.wait(limit),
      Pending<Bytes>::Value(fail(TransportError::bluetooth("macOS 蓝牙未开启，请先打开系统蓝牙"))));
  auto lost = stream->recv(limit);
  ASSERT_TRUE(lost);
  EXPECT_EQ(std::get<stream_item::Disconnected>(*lost).text,
            "BLE 连接已断开: macOS 蓝牙未开启，请先打开系统蓝牙");
}

TEST_F(ble_client, DisconnectEndsTheWorkerAndSpendsTheClient) {
  add_mouse(kMouseId, "Kestrival Mouse", {.known = true});
  auto client = spawn();
  const auto limit = testkit::real_time_limit();
  const auto device = find(client, std::string(kMouseId));
  connect(client, device);
  auto stream = client.take_notifications();
  client.disconnect(limit);
  EXPECT_EQ(stream->recv(limit).error(), sync::RecvError::Closed);
  auto read = *client.read_char(AUDIO_INFO_UUID).wait(limit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), TransportError::bluetooth("CoreBluetooth 工作线程已退出"));
  EXPECT_FALSE(client.is_connected(limit));
  client.disconnect(limit);  // returns at once
  EXPECT_EQ(radio->link_count(), 0u);
}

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
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(ble_client, TheWorkerThreadsSystemNameIsCutTheRegistryKeepsTheFullName) {
  auto client = spawn();
  const auto live = sync::live_threads();
  EXPECT_NE(std::find(live.begin(), live.end(), "kestrival-corebluetooth"), live.end());
  const auto names = system_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "kestrival-coreb"), names.end());
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
