/*
 * Drives a simulated Bluetooth host from both ends: managers and peripherals as a client uses
 * them, and a SimDevice with its GATT server behind them. The fixture installs a radio that runs
 * on a manual clock, so repeated advertisements, latency and scheduled jobs come due when a test
 * advances the time. Delegate callbacks become text lines in a Recorder, which tests take in order
 * with next(). A wait_idle() comes before each quiet() check, so that silence means nothing was
 * reported rather than nothing has run yet.
 */
#include "kestrival/platform/corebluetooth/sim_radio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/testkit/ble_recorder.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::platform::corebluetooth {
namespace {

using namespace std::chrono_literals;
using Recorder = testkit::BleRecorder;

const CBUUID kService = *CBUUID::with_string("7a6f0001-8e21-4a31-9b55-766f6c736500");
const CBUUID kStream = *CBUUID::with_string("7a6f0002-8e21-4a31-9b55-766f6c736500");
const CBUUID kInfo = *CBUUID::with_string("7a6f0003-8e21-4a31-9b55-766f6c736500");
const CBUUID kBattery = CBUUID::from_u16(0x180F);
const CBUUID kLevel = CBUUID::from_u16(0x2A19);
const CBUUID kGain = *CBUUID::with_string("7a6f0011-8e21-4a31-9b55-766f6c736500");
const CBUUID kHid = CBUUID::from_u16(0x1812);
const PeripheralIdentifier kId =
    *PeripheralIdentifier::with_string("c0ffee00-1234-4abc-8def-0123456789ab");

// A device whose server answers from a table and records what it was asked.
class TableServer final : public SimGattServer {
 public:
  SimResponse on_read(LinkId, const CBUUID& c) override {
    if (c == kInfo) return SimResponse::ok({0x01, 0x01, 0x80, 0x3E, 0x10, 0x27, 0x28, 0x00});
    if (c == kLevel) return SimResponse::ok({level});
    if (c == kGain) return SimResponse::ok({gain});
    // kStream has no entry above, yet the test that reads it expects "Reading is not permitted.",
    // not "unknown": the characteristic's properties are checked before the server is asked.
    return SimResponse::fail({1, "unknown"});
  }
  // The value is stored before silent_writes is looked at, so a write that gets no answer still
  // changes `gain`; the cancel test depends on that. A write to kGain that is not exactly one byte
  // long is acknowledged but leaves `gain` as it was.
  SimResponse on_write(LinkId, const CBUUID& c, const Bytes& data, bool) override {
    if (c == kGain && data.size() == 1) gain = data[0];
    if (silent_writes) return SimResponse::silent();
    return SimResponse::ok();
  }
  SimResponse on_subscribe(LinkId, const CBUUID& c, bool) override {
    if (refuse_level && c == kLevel) return SimResponse::fail({3, "refused"});
    return SimResponse::ok();
  }
  void on_connected(LinkId) override { ++connected; }
  void on_disconnected(LinkId) override { ++disconnected; }

  // Recorder lines show values in hexadecimal, so 77 appears as "4d".
  std::uint8_t level = 77;
  std::uint8_t gain = 2;
  bool silent_writes = false;
  bool refuse_level = false;
  // Atomic because tests read the counters while the simulation is still running.
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
};

// connected() expects the services in exactly this order. The `true` on kInfo makes its reads need
// a paired device, while kLevel, which lacks it, stays readable without pairing. kHid has no
// characteristics; it is there to be found by service.
SimDeviceConfig mouse_config() {
  using P = CBCharacteristicProperties;
  return SimDeviceConfig{
      kId,
      "Kestrival Mouse",
      {
          {kService, {{kStream, P::Notify}, {kInfo, P::Read, true}}},
          {kBattery, {{kLevel, P::Read | P::Notify}}},
          {*CBUUID::with_string("7a6f0010-8e21-4a31-9b55-766f6c736500"),
           {{kGain, P::Read | P::Write}}},
          {kHid, {}},
      },
  };
}

// Gives each test a fresh radio and one device that is not advertising yet. Helpers build on each
// other: recorder() first, then manager(), then connected(), which can only attach a recorder that
// recorder() handed out.
struct SimRadioTest : testkit::ManualClockTest {
  void SetUp() override {
    radio = SimRadio::create(clock).value();
    // Must come before the first manager: CBCentralManager::create() is not passed a radio, so it
    // finds this one through the installed system.
    install.emplace(radio);
    device = radio->add_device(mouse_config(), server);
  }
  void TearDown() override {
    // Managers go first, while the radio is still installed. The base class, which supplies the
    // clock the radio was given, is torn down last.
    managers.clear();
    install.reset();
    device.reset();
    radio.reset();
    testkit::ManualClockTest::TearDown();
  }

  // A manager with its own queue and recorder; its first line (the state) is taken.
  std::shared_ptr<CBCentralManager> manager(const std::shared_ptr<Recorder>& recorder,
                                            bool take_state = true) {
    auto m = CBCentralManager::create(recorder, DispatchQueue::create("kestrival.test.ble"));
    if (take_state) {
      // Taking this line here keeps a test's first next() in step with what the test itself
      // causes. A host that reports no state needs take_state false, or this would wait for a line
      // that does not come.
      EXPECT_EQ(recorder->next(), "state 5");
    }
    // The fixture now holds a reference too, so a test that wants the manager gone must drop this
    // one as well as its own.
    managers.push_back(m);
    return m;
  }

  // A connected peripheral with every service and characteristic discovered.
  std::shared_ptr<CBPeripheral> connected(CBCentralManager& m, Recorder& r) {
    auto p = m.retrieve_peripherals_with_identifiers({kId}).at(0);
    // The connect below would stay pending without this. Advertising is left on when the helper
    // returns, so a later connect in the same test can complete too.
    device->start_advertising({"Kestrival Mouse", std::vector<CBUUID>{kService}}, 100ms);
    m.connect_peripheral(p);
    EXPECT_EQ(r.next(), "connect 2");
    // The recorder now hears both the manager and the peripheral, so their callbacks form a single
    // sequence of lines.
    p->set_delegate(recorder_of(r));
    p->discover_services(std::nullopt);
    EXPECT_EQ(r.next(),
              "services 7A6F0001-8E21-4A31-9B55-766F6C736500 180F "
              "7A6F0010-8E21-4A31-9B55-766F6C736500 1812 nil");
    const auto services = p->services().value_or(std::vector<std::shared_ptr<CBService>>{});
    for (const auto& s : services) {
      p->discover_characteristics(std::nullopt, s);
      // The line is taken without being checked: waiting for it ensures the characteristics are
      // there, and removing it leaves the recorder empty for the caller.
      r.next();
    }
    return p;
  }
  // Peripherals hold their delegate weakly, so the owning shared_ptr has to be found again from
  // the plain reference. A recorder not made by recorder() yields an empty pointer, and its
  // peripheral callbacks would go nowhere.
  std::weak_ptr<CBPeripheralDelegate> recorder_of(Recorder& r) {
    for (auto& rec : recorders) {
      if (rec.get() == &r) return rec;
    }
    return {};
  }
  // `recorders` keeps its own reference, so a recorder outlives the test's local pointer until the
  // list is cleared.
  std::shared_ptr<Recorder> recorder() {
    recorders.push_back(std::make_shared<Recorder>());
    return recorders.back();
  }
  // Something not discovered yet counts as an empty list, so the result is null both for an
  // unknown UUID and for one that was not discovered first.
  static std::shared_ptr<CBCharacteristic> characteristic(CBPeripheral& p, const CBUUID& uuid) {
    for (const auto& s : p.services().value_or(std::vector<std::shared_ptr<CBService>>{})) {
      for (const auto& c :
           s->characteristics().value_or(std::vector<std::shared_ptr<CBCharacteristic>>{})) {
        if (c->uuid() == uuid) return c;
      }
    }
    return nullptr;
  }

  std::shared_ptr<SimRadio> radio;
  std::optional<ScopedBluetoothSystem> install;
  std::shared_ptr<TableServer> server = std::make_shared<TableServer>();
  std::shared_ptr<SimDevice> device;
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<std::shared_ptr<CBCentralManager>> managers;
};

TEST_F(SimRadioTest, AManagerReadsUnknownFirstThenHearsTheHostState) {
  auto r = recorder();
  // The number in a state line is the CBManagerState value: 5 is PoweredOn, 4 PoweredOff, 3
  // Unauthorized and 1 Resetting.
  auto m = manager(r);
  EXPECT_EQ(m->state(), CBManagerState::PoweredOn);
  radio->set_powered(false);
  EXPECT_EQ(r->next(), "state 4");
  radio->set_powered(true);
  EXPECT_EQ(r->next(), "state 5");
  radio->set_authorization(CBManagerAuthorization::Denied);
  EXPECT_EQ(CBManager::authorization(), CBManagerAuthorization::Denied);
  EXPECT_EQ(r->next(), "state 3");
  // The power stayed on during the denial, so allowing access again leads straight back to 5.
  radio->set_authorization(CBManagerAuthorization::AllowedAlways);
  EXPECT_EQ(r->next(), "state 5");
  radio->set_state(CBManagerState::Resetting);
  EXPECT_EQ(r->next(), "state 1");
}

TEST_F(SimRadioTest, AHostStuckInUnknownNeverTellsANewManager) {
  radio->set_state(CBManagerState::Unknown);
  auto r = recorder();
  // No state line is expected here, so the helper must not wait for one.
  auto m = manager(r, false);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(m->state(), CBManagerState::Unknown);
  EXPECT_TRUE(r->quiet());
}

TEST(SimRadioNoHost, WithoutAnInstalledSystemTheHostHasNoBluetoothLe) {
  // A null system stands for a host without Bluetooth LE, which managers report as state 2,
  // Unsupported.
  ScopedBluetoothSystem none(nullptr);
  auto r = std::make_shared<Recorder>();
  auto queue = DispatchQueue::create("kestrival.test.none");
  auto m = CBCentralManager::create(r, queue);
  EXPECT_EQ(CBManager::authorization(), CBManagerAuthorization::AllowedAlways);
  EXPECT_EQ(r->next(), "state 2");
  // The thread check runs inside the test body, so the locals that could keep the queue's thread
  // alive are released by hand first.
  m.reset();
  queue.reset();
  EXPECT_TRUE(testkit::no_live_threads());
}

TEST_F(SimRadioTest, ScanReportsEachAdvertisementOnlyWithDuplicatesAllowed) {
  struct Case {
    const char* name;
    ScanOptions options;
    std::optional<std::vector<CBUUID>> filter;
    int reports;  // over three advertisements
  };
  const Case cases[] = {
      {"duplicates", {true}, std::nullopt, 3},
      {"first only", {false}, std::nullopt, 1},
      {"matching filter", {true}, std::vector<CBUUID>{kService}, 3},
      {"other filter", {true}, std::vector<CBUUID>{kBattery}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = recorder();
    auto m = manager(r);
    m->scan_for_peripherals(c.filter, c.options);
    EXPECT_TRUE(m->is_scanning());
    // The first advertisement goes out at once, without the clock moving. The two 100 ms steps
    // below add the second and third, which makes the three that `reports` is counted over.
    device->start_advertising({"Kestrival Mouse X", std::vector<CBUUID>{kService}}, 100ms);
    ASSERT_TRUE(radio->wait_idle());
    clock.advance(100ms);
    ASSERT_TRUE(radio->wait_idle());
    clock.advance(100ms);
    ASSERT_TRUE(radio->wait_idle());
    // The line shows the device's own name and then the advertised one, which differ here by the
    // "X" so that a mix-up would show.
    for (int i = 0; i < c.reports; ++i)
      EXPECT_EQ(r->next(), "discover Kestrival Mouse Kestrival Mouse X 1");
    EXPECT_TRUE(r->quiet());
    m->stop_scan();
    // The device is still advertising, so this step sends a fourth advertisement that the stopped
    // scan must not report.
    clock.advance(100ms);
    ASSERT_TRUE(radio->wait_idle());
    EXPECT_TRUE(r->quiet());
    device->stop_advertising();
    managers.clear();
  }
}

TEST_F(SimRadioTest, AnAdvertisementWithoutKeysCarriesNone) {
  auto r = recorder();
  auto m = manager(r);
  // Without this the device's own name would still be reported; the two dashes stand for the two
  // missing names.
  device->set_name(std::nullopt);
  m->scan_for_peripherals(std::nullopt, {true});
  device->start_advertising({}, 100ms);
  EXPECT_EQ(r->next(), "discover - - 99");
}

TEST_F(SimRadioTest, AConnectWaitsUntilTheDeviceCanBeReached) {
  auto r = recorder();
  auto m = manager(r);
  auto p = m->retrieve_peripherals_with_identifiers({kId}).at(0);
  m->connect_peripheral(p);
  EXPECT_EQ(p->state(), CBPeripheralState::Connecting);
  // A pending connect has no timeout: after a minute it has neither failed nor completed, and the
  // advertisement below still finishes it.
  clock.advance(60s);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
  device->start_advertising({"Kestrival Mouse", std::nullopt}, 100ms);
  EXPECT_EQ(r->next(), "connect 2");
  // Checked without waiting, because the server hears of the link before the manager's callback is
  // recorded.
  EXPECT_EQ(server->connected, 1);
  EXPECT_EQ(radio->link_count(), 1u);
}

TEST_F(SimRadioTest, AConnectOverTheHostsOwnLinkNeedsNoAdvertisement) {
  auto r = recorder();
  auto m = manager(r);
  auto p = m->retrieve_peripherals_with_identifiers({kId}).at(0);
  m->connect_peripheral(p);
  // The device never advertises in this test; the host's own link alone makes it reachable and
  // completes the pending connect.
  device->set_system_link(true);
  EXPECT_EQ(r->next(), "connect 2");
}

TEST_F(SimRadioTest, ARefusedConnectFailsWithTheDevicesError) {
  auto r = recorder();
  auto m = manager(r);
  device->set_connect_error(CBError{14, "Peer removed pairing information"});
  device->start_advertising({}, 100ms);
  auto p = m->retrieve_peripherals_with_identifiers({kId}).at(0);
  m->connect_peripheral(p);
  // A refusal ends the attempt: the peripheral goes back to Disconnected instead of staying
  // pending for the next advertisement.
  EXPECT_EQ(r->next(), "fail Peer removed pairing information");
  EXPECT_EQ(p->state(), CBPeripheralState::Disconnected);
}

TEST_F(SimRadioTest, CancelReportsADisconnectWithoutErrorBeforeAFollowingConnect) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  // The radio far behind the clock, as on a busy machine: the advertisements of ten minutes
  // still to run when the link goes, each of them a chance for the next connect to complete.
  clock.advance(std::chrono::minutes(10));
  m->cancel_peripheral_connection(p);
  m->connect_peripheral(p);
  // Reported after the new connect was asked for, so its state reads Connecting or, when the
  // queue ran first, Disconnected.
  const auto line = r->next();
  EXPECT_TRUE(line == "disconnect 1 nil" || line == "disconnect 0 nil") << line;
  EXPECT_EQ(r->next(), "connect 2");
  EXPECT_EQ(server->disconnected, 1) << "the device heard of the new link before the old's end";
  // A pending connect cancelled reports the same.
  device->stop_advertising();
  // This cancel still ends a live link. The pending case is the connect and cancel that follow,
  // where the connect cannot complete because the device has stopped advertising.
  m->cancel_peripheral_connection(p);
  EXPECT_EQ(r->next(), "disconnect 0 nil");
  m->connect_peripheral(p);
  m->cancel_peripheral_connection(p);
  EXPECT_EQ(r->next(), "disconnect 0 nil");
}

TEST_F(SimRadioTest, AWriteIssuedBeforeACancelReachesTheDeviceBeforeTheLinkGoes) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  // The first value is the delay towards the device, the second the delay back, so the writes
  // below are in the air for 5 ms.
  device->set_latency({5ms, 0ms});
  // Keeps "written" lines out of the recorder, so the next line can only concern the link.
  server->silent_writes = true;
  p->write_value({9}, characteristic(*p, kGain), CBCharacteristicWriteType::WithoutResponse);
  p->write_value({8}, characteristic(*p, kGain), CBCharacteristicWriteType::WithResponse);
  m->cancel_peripheral_connection(p);
  // Asked for after the cancel: it goes nowhere, and a connect waits until the link is gone.
  p->write_value({1}, characteristic(*p, kGain), CBCharacteristicWriteType::WithResponse);
  m->connect_peripheral(p);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
  // The cancel has been asked for, but the link stays up while the two earlier writes are on their
  // way.
  EXPECT_EQ(server->disconnected, 0);
  // Both writes land now, then the link goes, and only then may the waiting connect complete.
  clock.advance(5ms);
  const auto line = r->next();
  EXPECT_TRUE(line == "disconnect 1 nil" || line == "disconnect 0 nil") << line;
  EXPECT_EQ(r->next(), "connect 2");
  ASSERT_TRUE(radio->wait_idle());
  // Gain starts at 2, and the writes were 9, 8 and, after the cancel, 1. An 8 shows that the first
  // two arrived in order and that the last one was dropped, not carried over to the new link.
  EXPECT_EQ(server->gain, 8);
  EXPECT_EQ(server->disconnected, 1);
  // Nothing in the air: the cancel takes the link at once.
  m->cancel_peripheral_connection(p);
  EXPECT_EQ(r->next(), "disconnect 0 nil");
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(server->disconnected, 2);
}

TEST_F(SimRadioTest, DiscoveryFindsWhatWasAskedFor) {
  auto r = recorder();
  auto m = manager(r);
  auto p = m->retrieve_peripherals_with_identifiers({kId}).at(0);
  // No value means services were never discovered. A discovery that finds nothing leaves an empty
  // list instead, as checked below.
  EXPECT_FALSE(p->services().has_value());
  device->start_advertising({}, 100ms);
  m->connect_peripheral(p);
  EXPECT_EQ(r->next(), "connect 2");
  p->set_delegate(std::weak_ptr<CBPeripheralDelegate>(r));
  // The long spelling of 180F must match the service configured with the short one.
  p->discover_services(
      std::vector<CBUUID>{*CBUUID::with_string("0000180f-0000-1000-8000-00805f9b34fb")});
  EXPECT_EQ(r->next(), "services 180F nil");
  p->discover_services(std::vector<CBUUID>{*CBUUID::with_string("ABCD")});
  EXPECT_EQ(r->next(), "services nil");
  EXPECT_EQ(p->services()->size(), 0u);
  p->discover_services(std::vector<CBUUID>{kService, kBattery});
  EXPECT_EQ(r->next(), "services 7A6F0001-8E21-4A31-9B55-766F6C736500 180F nil");
  const auto services = *p->services();
  // Discovering services does not bring their characteristics along; those need their own request
  // for each service.
  EXPECT_FALSE(services.at(0)->characteristics().has_value());
  p->discover_characteristics(std::nullopt, services.at(0));
  EXPECT_EQ(r->next(), "chars 7A6F0001 7A6F0002 7A6F0003 nil");
  p->discover_characteristics(std::vector<CBUUID>{kLevel}, services.at(1));
  EXPECT_EQ(r->next(), "chars 180F 2A19 nil");
}

TEST_F(SimRadioTest, ReadsWritesAndSubscriptionsAnswerWithTheirCallbacks) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  p->read_value(characteristic(*p, kInfo));
  EXPECT_EQ(r->next(), "value 7A6F0003 0101803e10272800 nil");
  p->write_value({5}, characteristic(*p, kGain), CBCharacteristicWriteType::WithResponse);
  EXPECT_EQ(r->next(), "written 7A6F0011 nil");
  p->read_value(characteristic(*p, kGain));
  EXPECT_EQ(r->next(), "value 7A6F0011 05 nil");
  // Not permitted by the characteristic's properties.
  p->write_value({1}, characteristic(*p, kLevel), CBCharacteristicWriteType::WithResponse);
  EXPECT_EQ(r->next(), "written 2A19 Writing is not permitted.");
  p->read_value(characteristic(*p, kStream));
  EXPECT_EQ(r->next(), "value 7A6F0002 nil Reading is not permitted.");
  // kInfo can be read but has no Notify property, so the subscription fails and the callback
  // reports it as not notifying.
  p->set_notify_value(true, characteristic(*p, kInfo));
  EXPECT_EQ(r->next(), "notifying 7A6F0003 false The request is not supported.");
  // Without response: no callback at all.
  p->write_value({6}, characteristic(*p, kGain), CBCharacteristicWriteType::WithoutResponse);
  server->silent_writes = true;
  p->write_value({7}, characteristic(*p, kGain), CBCharacteristicWriteType::WithResponse);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
  server->refuse_level = true;
  // The write before this one is still unanswered, and that does not hold up the subscription.
  // This refusal comes from the server, so its own message reaches the callback.
  p->set_notify_value(true, characteristic(*p, kLevel));
  EXPECT_EQ(r->next(), "notifying 2A19 false refused");
}

TEST_F(SimRadioTest, EncryptedReadsNeedAPairedDevice) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  // Takes away the pairing but not the link, so the read of kInfo fails on encryption while kLevel
  // still answers.
  device->set_known_to_system(false);
  p->read_value(characteristic(*p, kInfo));
  EXPECT_EQ(r->next(), "value 7A6F0003 nil Encryption is insufficient.");
  p->read_value(characteristic(*p, kLevel));
  EXPECT_EQ(r->next(), "value 2A19 4d nil");
}

TEST_F(SimRadioTest, EachNotificationCallbackSeesItsOwnValue) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  device->notify(kStream, {9});  // not subscribed yet: nobody hears it
  p->set_notify_value(true, characteristic(*p, kStream));
  EXPECT_EQ(r->next(), "notifying 7A6F0002 true nil");
  // Sent without waiting in between, so later values may arrive before an earlier callback has
  // run. Each line must still show its own pair: i = 9 gives "090a", not the newest value.
  for (std::uint8_t i = 0; i < 50; ++i)
    device->notify(kStream, {i, static_cast<std::uint8_t>(i + 1)});
  for (std::uint8_t i = 0; i < 50; ++i)
    EXPECT_EQ(r->next(), fmt::format("value 7A6F0002 {:02x}{:02x} nil", i, i + 1));
  p->set_notify_value(false, characteristic(*p, kStream));
  EXPECT_EQ(r->next(), "notifying 7A6F0002 false nil");
  device->notify(kStream, {1});
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
}

TEST_F(SimRadioTest, EveryManagerHasItsOwnObjectsLinkAndSubscriptions) {
  auto r1 = recorder();
  auto r2 = recorder();
  auto m1 = manager(r1);
  auto m2 = manager(r2);
  auto p1 = connected(*m1, *r1);
  auto p2 = connected(*m2, *r2);
  // Two managers get separate objects for the same device, while asking one manager again returns
  // the object it already has.
  EXPECT_NE(p1, p2);
  EXPECT_EQ(m1->retrieve_peripherals_with_identifiers({kId}).at(0), p1);
  EXPECT_EQ(radio->link_count(), 2u);
  p1->set_notify_value(true, characteristic(*p1, kLevel));
  EXPECT_EQ(r1->next(), "notifying 2A19 true nil");
  // Both managers are linked, but only the first subscribed, so the second must stay quiet. 50 is
  // 32 in hexadecimal.
  device->notify(kLevel, {50});
  EXPECT_EQ(r1->next(), "value 2A19 32 nil");
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r2->quiet());
  // Releasing a manager drops its link only.
  managers.erase(managers.begin());
  // The fixture's reference went in the line above, so this drops the last one the test holds. p1
  // outlives its manager and must then read Disconnected.
  m1.reset();
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(radio->link_count(), 1u);
  EXPECT_EQ(p1->state(), CBPeripheralState::Disconnected);
  EXPECT_EQ(p2->state(), CBPeripheralState::Connected);
}

TEST_F(SimRadioTest, PowerOffDropsLinksWithOrWithoutDisconnectCallbacks) {
  for (auto report : {PowerOffReport::StateOnly, PowerOffReport::WithDisconnects}) {
    SCOPED_TRACE(static_cast<int>(report));
    auto r = recorder();
    auto m = manager(r);
    auto p = connected(*m, *r);
    // A running scan is added so that the power-off has to end that as well as the link.
    m->scan_for_peripherals(std::nullopt, {true});
    radio->set_powered(false, report);
    // When the state line arrives, the peripheral is already disconnected and the scan is off. The
    // disconnect line, if asked for, comes after it.
    EXPECT_EQ(r->next(), "state 4");
    EXPECT_EQ(p->state(), CBPeripheralState::Disconnected);
    EXPECT_FALSE(m->is_scanning());
    if (report == PowerOffReport::WithDisconnects) {
      EXPECT_EQ(r->next(), "disconnect 0 The connection has timed out unexpectedly.");
    }
    ASSERT_TRUE(radio->wait_idle());
    EXPECT_TRUE(r->quiet());
    EXPECT_EQ(radio->link_count(), 0u);
    radio->set_powered(true);
    EXPECT_EQ(r->next(), "state 5");
    managers.clear();
  }
}

TEST_F(SimRadioTest, TheDevicesDisconnectCarriesItsError) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  device->disconnect_all(CBError{7, "The specified device has disconnected from us."});
  EXPECT_EQ(r->next(), "disconnect 0 The specified device has disconnected from us.");
  // The link's end clears what was discovered, so services must be discovered again after a
  // reconnect.
  EXPECT_FALSE(p->services().has_value());
}

TEST_F(SimRadioTest, TheHostListsKnownAndConnectedPeripherals) {
  auto r = recorder();
  auto m = manager(r);
  auto other = *PeripheralIdentifier::with_string("00000000-1111-4222-8333-444444444444");
  // An identifier the host does not know is left out of the result; it is not an error.
  EXPECT_EQ(m->retrieve_peripherals_with_identifiers({other}).size(), 0u);
  EXPECT_EQ(m->retrieve_connected_peripherals_with_services({kHid}).size(), 0u);
  // The host itself is now connected, which makes the device show up under any service it has,
  // although this manager holds no link to it.
  device->set_system_link(true);
  auto by_hid = m->retrieve_connected_peripherals_with_services({kHid});
  ASSERT_EQ(by_hid.size(), 1u);
  EXPECT_EQ(by_hid[0]->identifier(), kId);
  EXPECT_EQ(by_hid[0]->state(), CBPeripheralState::Disconnected);  // not this manager's link
  EXPECT_EQ(m->retrieve_connected_peripherals_with_services({kService}).size(), 1u);
  EXPECT_EQ(m->retrieve_connected_peripherals_with_services({*CBUUID::with_string("FEF3")}).size(),
            0u);
  device->set_known_to_system(false);
  EXPECT_EQ(m->retrieve_peripherals_with_identifiers({kId}).size(), 0u);
}

TEST_F(SimRadioTest, LatencyDelaysTransfersAndKeepsTheirOrder) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  p->set_notify_value(true, characteristic(*p, kLevel));
  EXPECT_EQ(r->next(), "notifying 2A19 true nil");
  device->set_latency({5ms, 10ms});
  p->read_value(characteristic(*p, kLevel));
  // A notification travels only the way back, so it is due at 10 ms. The read needs 5 ms to get
  // there and 10 ms back, due at 15 ms, and so comes second although it was issued first.
  device->notify(kLevel, {1});
  // Lets the radio take up both transfers at the present time before the clock moves; otherwise
  // their delays could be counted from a later moment.
  ASSERT_TRUE(radio->wait_idle());
  clock.advance(5ms);  // the read reaches the device; its answer is due 10 ms later
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
  clock.advance(5ms);
  EXPECT_EQ(r->next(), "value 2A19 01 nil");
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
  clock.advance(5ms);
  EXPECT_EQ(r->next(), "value 2A19 4d nil");
  // A device-side notification sent after the read's answer never overtakes it.
  p->read_value(characteristic(*p, kLevel));
  ASSERT_TRUE(radio->wait_idle());
  clock.advance(5ms);
  ASSERT_TRUE(radio->wait_idle());
  // The read was answered at this same instant, so both are due 10 ms from now and the order of
  // sending decides.
  device->notify(kLevel, {2});
  ASSERT_TRUE(radio->wait_idle());
  clock.advance(10ms);
  EXPECT_EQ(r->next(), "value 2A19 4d nil");
  EXPECT_EQ(r->next(), "value 2A19 02 nil");
}

TEST_F(SimRadioTest, ACallbackForADelegateThatIsGoneGoesNowhere) {
  auto r = recorder();
  auto m = manager(r);
  auto p = connected(*m, *r);
  p->set_notify_value(true, characteristic(*p, kLevel));
  EXPECT_EQ(r->next(), "notifying 2A19 true nil");
  p->set_delegate({});
  EXPECT_EQ(p->delegate(), nullptr);
  // The subscription is still on, so the value does reach the peripheral and finds no delegate
  // there.
  device->notify(kLevel, {1});
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_TRUE(r->quiet());
  // With both references gone, the disconnect below is reported to a manager whose delegate no
  // longer exists. The test passes if the radio gets through that and becomes idle.
  recorders.clear();
  r.reset();
  device->disconnect_all(std::nullopt);
  ASSERT_TRUE(radio->wait_idle());
}

TEST_F(SimRadioTest, DeviceJobsRunOnTheRadioThreadInClockTime) {
  std::atomic<int> ran{0};
  // Scheduled out of order on purpose: the job due at 10 ms must run first, and this one only once
  // the clock has reached 50 ms.
  device->schedule(50ms, [&] { ran = 2; });
  device->schedule(10ms, [&] { ran = 1; });
  const auto dropped = device->schedule(30ms, [&] { ran = 99; });
  EXPECT_TRUE(device->cancel(dropped));
  clock.advance(10ms);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(ran, 1);
  clock.advance(40ms);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(ran, 2);
  device->schedule(10ms, [&] { ran = 3; });
  // Removing the device drops its pending jobs, so the one due in 10 ms does not run and `ran`
  // stays 2.
  device->remove();
  clock.advance(10ms);
  ASSERT_TRUE(radio->wait_idle());
  EXPECT_EQ(ran, 2);
}

// A server that counts the callbacks it gets after its device's remove() has returned, when
// its owner may already be gone.
class RemovedServer final : public SimGattServer {
 public:
  SimResponse on_read(LinkId, const CBUUID&) override { return SimResponse::ok(); }
  SimResponse on_write(LinkId, const CBUUID&, const Bytes&, bool) override {
    return SimResponse::ok();
  }
  void on_disconnected(LinkId) override {
    // A disconnect that arrives while remove() is still running is allowed, so only those after
    // the flag is set are counted.
    if (removed) ++late;
  }
  std::atomic<bool> removed{false};
  std::atomic<int> late{0};
};

TEST_F(SimRadioTest, NoServerCallbackArrivesAfterItsDeviceIsRemoved) {
  // A manager that goes away drops its link to a device while the device is taken off the air
  // on another thread: the drop must not reach the server once remove() has returned. The
  // manager knows many other devices, so its teardown takes long enough for the two to overlap.
  device->remove();
  std::vector<std::shared_ptr<SimDevice>> bystanders;
  std::vector<PeripheralIdentifier> known{kId};
  for (int i = 0; i < 200; ++i) {
    // The index fills the last group with 12 hexadecimal digits, for example 00000000000a for 10,
    // so the identifiers differ from each other and from kId.
    auto id = *PeripheralIdentifier::with_string(fmt::format("c0ffee00-1234-4abc-8def-{:012x}", i));
    bystanders.push_back(radio->add_device({id, std::nullopt, {}}, server));
    known.push_back(id);
  }
  int late_rounds = 0;
  for (int round = 0; round < 50; ++round) {
    auto late_server = std::make_shared<RemovedServer>();
    auto racing = radio->add_device(mouse_config(), late_server);
    racing->start_advertising({"Kestrival Mouse", std::nullopt}, 100ms);
    auto r = std::make_shared<Recorder>();
    // Created directly rather than through manager(), which would keep a second reference and stop
    // the reset below from releasing it.
    auto m = CBCentralManager::create(r, DispatchQueue::create("kestrival.test.ble"));
    ASSERT_EQ(r->next(), "state 5");
    // Looking up the whole list makes the manager know the bystanders too. kId is first in it, so
    // at(0) is this round's device.
    m->connect_peripheral(m->retrieve_peripherals_with_identifiers(known).at(0));
    ASSERT_EQ(r->next(), "connect 2");

    std::atomic<bool> ready{false}, go{false};
    // Both threads spin on the flags, so that remove() and the manager's release start as close
    // together as possible.
    std::thread remover([&] {
      ready = true;
      while (!go) {
      }
      racing->remove();
      late_server->removed = true;
    });
    while (!ready) {
    }
    go = true;
    m.reset();
    remover.join();
    // Gives a late callback the chance to arrive before the count is read.
    ASSERT_TRUE(radio->wait_idle());
    // The comparison adds 1 at most, so this counts rounds with a late callback, not the
    // callbacks.
    late_rounds += late_server->late > 0;
  }
  EXPECT_EQ(late_rounds, 0);
}

}  // namespace
}  // namespace kestrival::platform::corebluetooth
