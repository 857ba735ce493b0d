// The delegate of one worker's central manager and peripheral: each callback becomes one
// DelegateEvent on an unbounded channel, which the worker thread receives; except the
// notifications of one characteristic (the audio stream), which go from the callback straight
// to its DirectRoute: onto the client's notification stream, or, while a session holds the route
// open, to the session's events. They do so from the confirmation that the characteristic
// notifies until it stops or its peripheral disconnects; the worker never sees them, so that
// characteristic is never read through the worker. An audio packet thus reaches its reader
// without a hop through the worker's thread, which would delay it by a thread wake-up.
//
// The callbacks run on the worker's serial queue, one at a time; the route's short lock is the
// only shared state they touch, and they never wait. Once the worker has let go of the receiving
// end, events are dropped silently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/transport/ble_macos/direct_route.hpp"
#include "kestrival/transport/ble_macos/records.hpp"

namespace kestrival::transport::ble_macos {

namespace delegate_event {
// `error` is present exactly when the callback reported one: its localized description.
struct StateUpdated {
  std::int64_t state;
};
struct Discovered {
  crypto::Uuid id;
  std::optional<std::string> name;
  std::optional<std::string> local_name;
  std::vector<crypto::Uuid> services{};
  std::shared_ptr<platform::corebluetooth::CBPeripheral> peripheral;
};
struct Connected {
  crypto::Uuid id;
};
struct FailedToConnect {
  crypto::Uuid id;
  std::optional<std::string> error;
};
struct Disconnected {
  crypto::Uuid id;
  std::optional<std::string> error;
};
struct ServicesDiscovered {
  crypto::Uuid id;
  std::optional<std::string> error;
};
struct CharacteristicsDiscovered {
  crypto::Uuid id;
  crypto::Uuid service;
  std::optional<std::string> error;
};
struct ValueUpdated {
  crypto::Uuid id;
  crypto::Uuid characteristic;
  std::vector<std::uint8_t> value;  // empty when the characteristic holds none
  std::optional<std::string> error;
};
struct ValueWritten {
  crypto::Uuid id;
  crypto::Uuid characteristic;
  std::optional<std::string> error;
};
struct NotificationStateUpdated {
  crypto::Uuid id;
  crypto::Uuid characteristic;
  std::optional<std::string> error;
};
}  // namespace delegate_event

using DelegateEvent =
    std::variant<delegate_event::StateUpdated, delegate_event::Discovered,
                 delegate_event::Connected, delegate_event::FailedToConnect,
                 delegate_event::Disconnected, delegate_event::ServicesDiscovered,
                 delegate_event::CharacteristicsDiscovered, delegate_event::ValueUpdated,
                 delegate_event::ValueWritten, delegate_event::NotificationStateUpdated>;

class KestrivalCbDelegate final : public platform::corebluetooth::CBCentralManagerDelegate,
                                  public platform::corebluetooth::CBPeripheralDelegate,
                                  public std::enable_shared_from_this<KestrivalCbDelegate> {
 public:
  // The worker keeps the only strong reference; releasing it closes the event channel. `direct`
  // names the characteristic whose notifications skip the worker.
  [[nodiscard]] static std::shared_ptr<KestrivalCbDelegate> create(
      sync::mpsc::Sender<DelegateEvent> events, std::shared_ptr<DirectRoute> direct);

  KestrivalCbDelegate(sync::mpsc::Sender<DelegateEvent> events, std::shared_ptr<DirectRoute> direct)
      : events_(std::move(events)), direct_(std::move(direct)) {}

  void central_manager_did_update_state(
      platform::corebluetooth::CBCentralManager& central) override;
  void did_discover_peripheral(platform::corebluetooth::CBCentralManager& central,
                               const std::shared_ptr<platform::corebluetooth::CBPeripheral>& p,
                               const platform::corebluetooth::AdvertisementData& advertisement,
                               int rssi) override;
  void did_connect_peripheral(
      platform::corebluetooth::CBCentralManager& central,
      const std::shared_ptr<platform::corebluetooth::CBPeripheral>& p) override;
  void did_fail_to_connect_peripheral(
      platform::corebluetooth::CBCentralManager& central,
      const std::shared_ptr<platform::corebluetooth::CBPeripheral>& p,
      const std::optional<platform::corebluetooth::CBError>& error) override;
  void did_disconnect_peripheral(
      platform::corebluetooth::CBCentralManager& central,
      const std::shared_ptr<platform::corebluetooth::CBPeripheral>& p,
      const std::optional<platform::corebluetooth::CBError>& error) override;

  void did_discover_services(platform::corebluetooth::CBPeripheral& p,
                             const std::optional<platform::corebluetooth::CBError>& error) override;
  void did_discover_characteristics_for_service(
      platform::corebluetooth::CBPeripheral& p,
      const std::shared_ptr<platform::corebluetooth::CBService>& service,
      const std::optional<platform::corebluetooth::CBError>& error) override;
  void did_update_value_for_characteristic(
      platform::corebluetooth::CBPeripheral& p,
      const std::shared_ptr<platform::corebluetooth::CBCharacteristic>& characteristic,
      const std::optional<platform::corebluetooth::CBError>& error) override;
  void did_update_notification_state_for_characteristic(
      platform::corebluetooth::CBPeripheral& p,
      const std::shared_ptr<platform::corebluetooth::CBCharacteristic>& characteristic,
      const std::optional<platform::corebluetooth::CBError>& error) override;
  void did_write_value_for_characteristic(
      platform::corebluetooth::CBPeripheral& p,
      const std::shared_ptr<platform::corebluetooth::CBCharacteristic>& characteristic,
      const std::optional<platform::corebluetooth::CBError>& error) override;

 private:
  void send(DelegateEvent event);

  sync::mpsc::Sender<DelegateEvent> events_;
  std::shared_ptr<DirectRoute> direct_;
  // The peripheral whose direct characteristic notifies now.
  std::optional<crypto::Uuid> direct_from_;
};

}  // namespace kestrival::transport::ble_macos
