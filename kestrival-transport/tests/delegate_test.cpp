// The delegate's routing of notifications: the audio stream's go straight onto the notification
// stream while it notifies; everything else becomes a DelegateEvent for the worker.
#include "kestrival/transport/ble_macos/delegate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrival/transport/ble_macos/device_identity.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::transport::ble_macos {
namespace {

namespace cb = platform::corebluetooth;

// Stands in for a characteristic the system would own. Its fields are public so that the test can
// change the value and the notifying flag between callbacks, while the delegate sees them through
// the base interface.
class FakeCharacteristic final : public cb::CBCharacteristic {
 public:
  explicit FakeCharacteristic(const crypto::Uuid& uuid) : uuid_(uuid_to_cbuuid(uuid)) {}
  cb::CBUUID uuid() const override { return uuid_; }
  cb::CBCharacteristicProperties properties() const override {
    return cb::CBCharacteristicProperties::Read;
  }
  std::optional<cb::Bytes> value() const override { return value_; }
  bool is_notifying() const override { return notifying_; }
  std::shared_ptr<cb::CBService> service() const override { return nullptr; }

  cb::CBUUID uuid_;
  std::optional<cb::Bytes> value_;
  bool notifying_ = false;
};

// Gives the delegate an identity to tell peripherals apart. The commands do nothing and no
// services are listed, because the test makes every callback itself.
class FakePeripheral final : public cb::CBPeripheral {
 public:
  // Puts n in the last of 16 zeroed bytes, so FakePeripheral(1) and FakePeripheral(2) have
  // identifiers that differ in that byte alone.
  explicit FakePeripheral(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    id_ = cb::PeripheralIdentifier::from_bytes(bytes);
  }
  cb::PeripheralIdentifier identifier() const override { return id_; }
  std::optional<std::string> name() const override { return "Kestrival Mouse"; }
  cb::CBPeripheralState state() const override { return cb::CBPeripheralState::Connected; }
  void set_delegate(std::weak_ptr<cb::CBPeripheralDelegate>) override {}
  std::shared_ptr<cb::CBPeripheralDelegate> delegate() const override { return nullptr; }
  std::optional<std::vector<std::shared_ptr<cb::CBService>>> services() const override {
    return std::nullopt;
  }
  void discover_services(std::optional<std::vector<cb::CBUUID>>) override {}
  void discover_characteristics(std::optional<std::vector<cb::CBUUID>>,
                                const std::shared_ptr<cb::CBService>&) override {}
  void read_value(const std::shared_ptr<cb::CBCharacteristic>&) override {}
  void write_value(cb::Bytes, const std::shared_ptr<cb::CBCharacteristic>&,
                   cb::CBCharacteristicWriteType) override {}
  void set_notify_value(bool, const std::shared_ptr<cb::CBCharacteristic>&) override {}

 private:
  cb::PeripheralIdentifier id_;
};

// One callback of the test's script.
struct Step {
  // NotifyingOn and NotifyingOff report a change without an error. FailedNotifying passes an error
  // and leaves the characteristic's flag false.
  enum class Kind { Value, NotifyingOn, NotifyingOff, FailedNotifying } kind;
  int peripheral;  // 1 or 2
  bool audio;      // the audio stream, or the battery level
};

// Replays each script through the delegate, then sends one audio value from peripheral 1 and
// checks that exactly one of the two channels received it.
TEST(BleDelegate, AudioNotificationsSkipTheWorkerWhileTheStreamNotifies) {
  using K = Step::Kind;
  struct Case {
    const char* name;
    std::vector<Step> before;  // then one audio value from peripheral 1
    bool direct;               // on the notification stream, no DelegateEvent
  };
  // Both peripherals share one audio object, so its flag alone cannot give the expected results.
  // In "another peripheral's stream" the flag is true but the value must go to the worker; in
  // "another peripheral stopping leaves it" the flag is false but the value must still go direct.
  // The routing has to depend on which peripheral reported the change.
  const Case cases[] = {
      {"before the stream notifies", {}, false},
      {"once the stream notifies", {{K::NotifyingOn, 1, true}}, true},
      {"the battery notifying is not the stream", {{K::NotifyingOn, 1, false}}, false},
      {"another peripheral's stream", {{K::NotifyingOn, 2, true}}, false},
      {"a failed subscription", {{K::FailedNotifying, 1, true}}, false},
      {"after the stream stopped", {{K::NotifyingOn, 1, true}, {K::NotifyingOff, 1, true}}, false},
      {"another peripheral stopping leaves it",
       {{K::NotifyingOn, 1, true}, {K::NotifyingOff, 2, true}},
       true},
      {"after other values", {{K::NotifyingOn, 1, true}, {K::Value, 1, false}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [events_tx, events_rx] = sync::mpsc::channel<DelegateEvent>();
    auto [stream_tx, stream_rx] = sync::mpsc::channel<BleStreamItem>();
    // Channels, route and delegate are new for every case, so a stream opened by one script cannot
    // affect the next.
    auto delegate = KestrivalCbDelegate::create(
        std::move(events_tx), std::make_shared<DirectRoute>(AUDIO_STREAM_UUID, stream_tx));
    FakePeripheral peripherals[] = {FakePeripheral(1), FakePeripheral(2)};
    auto audio = std::make_shared<FakeCharacteristic>(AUDIO_STREAM_UUID);
    auto battery = std::make_shared<FakeCharacteristic>(BATTERY_LEVEL_UUID);
    const cb::CBError failure{14, "encryption is insufficient"};
    for (const Step& step : c.before) {
      // Step counts peripherals from 1 and the array from 0. A number other than 1 or 2 would
      // index outside it.
      auto& peripheral = peripherals[step.peripheral - 1];
      auto& characteristic = step.audio ? audio : battery;
      // Converts to the interface pointer the callbacks take. It shares the same object, so the
      // flag and value written below are visible through it.
      const std::shared_ptr<cb::CBCharacteristic> as_base = characteristic;
      // Set before the callback, so the delegate finds the new state if it looks. Every kind but
      // NotifyingOn clears the flag, a Value step included.
      characteristic->notifying_ = step.kind == K::NotifyingOn;
      if (step.kind == K::Value) {
        characteristic->value_ = cb::Bytes{9};
        delegate->did_update_value_for_characteristic(peripheral, as_base, std::nullopt);
      } else {
        delegate->did_update_notification_state_for_characteristic(
            peripheral, as_base,
            step.kind == K::FailedNotifying ? std::optional(failure) : std::nullopt);
      }
    }
    // Empties what the script itself produced, so the event read later can only come from the
    // audio value below. The stream is not emptied, which holds because no script contains an
    // audio Value step; adding one would require draining it too.
    while (events_rx.try_recv()) {
    }
    audio->value_ = cb::Bytes{1, 2, 7, 0};
    delegate->did_update_value_for_characteristic(peripherals[0], audio, std::nullopt);
    // try_recv does not wait, so the value must already have been sent when the callback returns.
    auto streamed = stream_rx.try_recv();
    auto event = events_rx.try_recv();
    EXPECT_EQ(streamed.has_value(), c.direct);
    EXPECT_EQ(event.has_value(), !c.direct);
    if (streamed) {
      const auto& value = std::get<stream_item::Value>(*streamed);
      EXPECT_EQ(value.data, (cb::Bytes{1, 2, 7, 0}));
      EXPECT_EQ(value.characteristic, AUDIO_STREAM_UUID);
    }
    if (event) {
      // The variant is checked before use. A failed ASSERT leaves the whole test, so the remaining
      // cases would not run.
      const auto* value = std::get_if<delegate_event::ValueUpdated>(&*event);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->value, (cb::Bytes{1, 2, 7, 0}));
      EXPECT_EQ(value->characteristic, AUDIO_STREAM_UUID);
    }
    // A failed notification of the stream is dropped on either way, as the worker drops it.
    delegate->did_update_value_for_characteristic(peripherals[0], audio,
                                                  cb::CBError{14, "encryption is insufficient"});
    // The characteristic still holds the bytes of the last good value, so the error argument alone
    // must keep them off the stream.
    EXPECT_FALSE(stream_rx.try_recv().has_value());
    if (c.direct) {
      EXPECT_FALSE(events_rx.try_recv().has_value());
    }
  }
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
