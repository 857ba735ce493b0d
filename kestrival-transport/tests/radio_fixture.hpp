// A simulated radio installed for one test, on a ManualClock, with a small peripheral whose GATT
// server answers from a table. Every thread (radio, queues, workers) must be gone at the end.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/transport/ble_macos/device_identity.hpp"
#include "kestrival/transport/timings.hpp"

namespace kestrival::transport::testing {

namespace cb = platform::corebluetooth;

inline cb::CBUUID cbuuid(const crypto::Uuid& uuid) {
  return ble_macos::uuid_to_cbuuid(uuid);
}

inline cb::PeripheralIdentifier identifier(std::string_view text) {
  return *cb::PeripheralIdentifier::with_string(text);
}

// Answers reads from `values`, takes writes into `values` and records them; a characteristic
// listed in `silent` never answers.
class TableServer final : public cb::SimGattServer {
 public:
  cb::SimResponse on_read(cb::LinkId, const cb::CBUUID& c) override {
    std::lock_guard lock(mutex_);
    if (silent_.contains(c)) return cb::SimResponse::silent();
    const auto it = values_.find(c);
    if (it == values_.end())
      return cb::SimResponse::fail({cb::kAttReadNotPermitted, "Reading is not permitted."});
    return cb::SimResponse::ok(it->second);
  }
  cb::SimResponse on_write(cb::LinkId, const cb::CBUUID& c, const cb::Bytes& data,
                           bool with_response) override {
    std::lock_guard lock(mutex_);
    writes_.push_back({c, data, with_response});
    if (silent_.contains(c)) return cb::SimResponse::silent();
    values_[c] = data;
    return cb::SimResponse::ok();
  }

  void set_value(const crypto::Uuid& c, cb::Bytes value) {
    std::lock_guard lock(mutex_);
    values_[cbuuid(c)] = std::move(value);
  }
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
  mutable std::mutex mutex_;
  std::map<cb::CBUUID, cb::Bytes> values_;
  std::set<cb::CBUUID> silent_;
  std::vector<Write> writes_;
};

// Waits (in real time, at most 10 s) until no live thread bears `name`.
inline bool wait_thread_gone(std::string_view name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto live = sync::live_threads();
    if (std::find(live.begin(), live.end(), name) == live.end()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class RadioTest : public ::testing::Test {
 protected:
  void TearDown() override {
    installed_.reset();
    devices_.clear();
    radio.reset();
    EXPECT_TRUE(testkit::no_live_threads());
  }

  std::shared_ptr<cb::SimDevice> add_device(cb::SimDeviceConfig config,
                                            std::shared_ptr<cb::SimGattServer> server) {
    servers_.push_back(server);
    auto device = radio->add_device(std::move(config), server);
    devices_.push_back(device);
    return device;
  }

  sync::ManualClock clock;
  sync::Context root{clock};
  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(clock);
  Timings timings;

 private:
  std::optional<cb::ScopedBluetoothSystem> installed_{std::in_place, radio};
  std::vector<std::shared_ptr<cb::SimGattServer>> servers_;
  std::vector<std::shared_ptr<cb::SimDevice>> devices_;
};

}  // namespace kestrival::transport::testing
