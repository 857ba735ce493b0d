// A simulated radio installed for one test, on a ManualClock, with a small peripheral whose GATT
// server answers from a table. Every thread (radio, queues, workers) must be gone at the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/transport/ble_macos/device_identity.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "kestrival/transport/timings.hpp"

namespace kestrival::transport::testing {

namespace cb = platform::corebluetooth;

// The identifier the system gives the mouse in these tests.
inline constexpr std::string_view kMouseId = "5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

inline cb::CBUUID cbuuid(const crypto::Uuid& uuid) {
  return ble_macos::uuid_to_cbuuid(uuid);
}

// Takes well-formed text only, since the parse result is dereferenced directly.
inline cb::PeripheralIdentifier identifier(std::string_view text) {
  return *cb::PeripheralIdentifier::with_string(text);
}

// Answers reads from `values`, takes writes into `values` and records them; a characteristic
// listed in `silent` never answers.
class TableServer final : public cb::SimGattServer {
 public:
  // The read is counted before anything else, so a test can wait on reads() even for a
  // characteristic that stays silent. One without a value is refused with an ATT error; one with
  // an empty value is answered with no bytes.
  cb::SimResponse on_read(cb::LinkId, const cb::CBUUID& c) override {
    std::lock_guard lock(mutex_);
    ++reads_[c];
    if (silent_.contains(c)) return cb::SimResponse::silent();
    const auto it = values_.find(c);
    if (it == values_.end())
      return cb::SimResponse::fail({cb::kAttReadNotPermitted, "Reading is not permitted."});
    return cb::SimResponse::ok(it->second);
  }
  // Recorded before the silence check, so an unanswered write still shows up in writes() although
  // the value stays as it was: with 3 stored, a silent write of 4 is listed and 3 remains.
  cb::SimResponse on_write(cb::LinkId, const cb::CBUUID& c, const cb::Bytes& data,
                           bool with_response) override {
    std::lock_guard lock(mutex_);
    writes_.push_back({c, data, with_response});
    if (silent_.contains(c)) return cb::SimResponse::silent();
    values_[c] = data;
    return cb::SimResponse::ok();
  }

  // Changes what later reads return and sends no notification; a test that wants one calls notify
  // on the device.
  void set_value(const crypto::Uuid& c, cb::Bytes value) {
    std::lock_guard lock(mutex_);
    values_[cbuuid(c)] = std::move(value);
  }
  cb::SimResponse on_subscribe(cb::LinkId, const cb::CBUUID& c, bool enabled) override {
    std::lock_guard lock(mutex_);
    // Only switching notifications on can be refused; switching them off succeeds.
    if (enabled && refused_subscriptions_.contains(c)) {
      return cb::SimResponse::fail({cb::kAttRequestNotSupported, "The request is not supported."});
    }
    return cb::SimResponse::ok();
  }
  cb::SimResponse on_discover_services(cb::LinkId) override {
    std::lock_guard lock(mutex_);
    return services_discovery_;
  }
  cb::SimResponse on_discover_characteristics(cb::LinkId, const cb::CBUUID& service) override {
    std::lock_guard lock(mutex_);
    const auto it = characteristics_discovery_.find(service);
    // A service without a prepared answer is discovered normally.
    return it == characteristics_discovery_.end() ? cb::SimResponse::ok() : it->second;
  }
  // How service discoveries, or one service's characteristic discoveries, are answered.
  void answer_service_discovery(cb::SimResponse response) {
    std::lock_guard lock(mutex_);
    services_discovery_ = std::move(response);
  }
  void answer_characteristic_discovery(const crypto::Uuid& service, cb::SimResponse response) {
    std::lock_guard lock(mutex_);
    characteristics_discovery_[cbuuid(service)] = std::move(response);
  }
  void refuse_subscription(const crypto::Uuid& c) {
    std::lock_guard lock(mutex_);
    refused_subscriptions_.insert(cbuuid(c));
  }
  // Counts refused and silent reads as well as answered ones.
  int reads(const crypto::Uuid& c) const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(cbuuid(c));
    return it == reads_.end() ? 0 : it->second;
  }
  // Holds for reads and writes, not for subscriptions, and cannot be undone: a test that needs an
  // answering server again makes a new one.
  void set_silent(const crypto::Uuid& c) {
    std::lock_guard lock(mutex_);
    silent_.insert(cbuuid(c));
  }
  struct Write {
    cb::CBUUID characteristic;
    cb::Bytes data;
    bool with_response;
  };
  std::vector<Write> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  // Held by every method, because the radio calls the on_ handlers while the test thread sets
  // values and reads the records.
  mutable std::mutex mutex_;
  std::map<cb::CBUUID, cb::Bytes> values_;
  std::set<cb::CBUUID> silent_;
  std::set<cb::CBUUID> refused_subscriptions_;
  cb::SimResponse services_discovery_ = cb::SimResponse::ok();
  std::map<cb::CBUUID, cb::SimResponse> characteristics_discovery_;
  std::map<cb::CBUUID, int> reads_;
  std::vector<Write> writes_;
};

// Which of the mouse's characteristics a simulated device offers.
struct MouseShape {
  bool audio_info = true;
  bool audio_stream = true;
  bool battery = true;
  bool touchpad = true;
};

// The mouse's audio, battery and touch-pad services in `shape`.
inline std::vector<cb::SimServiceSpec> mouse_services(MouseShape shape = {}) {
  using P = cb::CBCharacteristicProperties;
  // The audio service is there in every shape; the flags remove its characteristics.
  cb::SimServiceSpec audio{cbuuid(AUDIO_SERVICE_UUID), {}};
  if (shape.audio_stream) audio.characteristics.push_back({cbuuid(AUDIO_STREAM_UUID), P::Notify});
  if (shape.audio_info) audio.characteristics.push_back({cbuuid(AUDIO_INFO_UUID), P::Read, true});
  // Copies `audio`, so its characteristics have to be in place by now.
  std::vector<cb::SimServiceSpec> services{audio};
  if (shape.battery) {
    services.push_back(
        {cbuuid(BATTERY_SERVICE_UUID), {{cbuuid(BATTERY_LEVEL_UUID), P::Read | P::Notify}}});
  }
  if (shape.touchpad) {
    services.push_back(
        {cbuuid(TOUCHPAD_SERVICE_UUID), {{cbuuid(TOUCHPAD_GAIN_UUID), P::Read | P::Write}}});
  }
  return services;
}

// Waits until no live thread bears `name`.
inline testkit::Waited wait_thread_gone(
    std::string_view name, std::source_location where = std::source_location::current()) {
  // `where` is filled in at the call, so a time-out is reported at the test's own line.
  return testkit::eventually(
      [name] {
        const auto live = sync::live_threads();
        return std::find(live.begin(), live.end(), name) == live.end();
      },
      testkit::kWaitLimit, where);
}

template <class ClockType>
class RadioTestOn : public ::testing::Test {
 protected:
  // The order matters: the radio is uninstalled first, then the devices and the radio itself are
  // released, and what is left running after that is a leaked thread. A derived fixture has to end
  // its sessions before it calls this.
  void TearDown() override {
    installed_.reset();
    devices_.clear();
    radio.reset();
    EXPECT_TRUE(testkit::no_live_threads());
  }

  std::shared_ptr<cb::SimDevice> add_device(cb::SimDeviceConfig config,
                                            std::shared_ptr<cb::SimGattServer> server) {
    // Kept until the fixture is destroyed, so a server outlives the device and radio that call it.
    servers_.push_back(server);
    auto device = radio->add_device(std::move(config), server);
    devices_.push_back(device);
    return device;
  }

  // Declared first and so destroyed last: `root` and `radio` are built on it.
  ClockType clock;
  sync::Context root{clock};
  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(clock);
  Timings timings;

 private:
  // Declared after `radio`, which it installs as the Bluetooth system before the test body runs.
  // The optional lets TearDown uninstall it ahead of the fixture's destruction.
  std::optional<cb::ScopedBluetoothSystem> installed_{std::in_place, radio};
  std::vector<std::shared_ptr<cb::SimGattServer>> servers_;
  std::vector<std::shared_ptr<cb::SimDevice>> devices_;
};

// On a ManualClock: the test moves the time.
using RadioTest = RadioTestOn<sync::ManualClock>;
// On the steady clock, with short limits: the test asserts order, not durations.
using LiveRadioTest = RadioTestOn<sync::SystemClock>;

}  // namespace kestrival::transport::testing
