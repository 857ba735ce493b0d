/*
 * Turns CoreBluetooth callbacks into DelegateEvent values and queues them for the worker. One path
 * skips that queue: once a peripheral confirms notifications of the direct route's characteristic,
 * its values go straight to DirectRoute::deliver(). direct_from_ remembers that peripheral; the
 * notification state callback sets and clears it, and a disconnect clears it too. It is used here
 * without a lock, so callbacks have to arrive one at a time.
 */
#include "kestrival/transport/ble_macos/delegate.hpp"

#include "kestrival/transport/ble_macos/device_identity.hpp"

namespace kestrival::transport::ble_macos {
namespace {

// None means the callback reported no error.
std::optional<std::string> description(const std::optional<cb::CBError>& error) {
  if (!error) return std::nullopt;
  return error->localized_description();
}

}  // namespace

// did_connect_peripheral() uses weak_from_this(), which is empty unless a shared_ptr owns the
// object, so instances have to be created here.
std::shared_ptr<KestrivalCbDelegate> KestrivalCbDelegate::create(
    sync::mpsc::Sender<DelegateEvent> events, std::shared_ptr<DirectRoute> direct) {
  return std::make_shared<KestrivalCbDelegate>(std::move(events), std::move(direct));
}

void KestrivalCbDelegate::send(DelegateEvent event) {
  (void)events_.send(std::move(event));  // a stopped worker: the event goes nowhere
}

// The state travels as a plain integer, the form state_to_error() takes, so a value the
// enumeration does not name gets through as well.
void KestrivalCbDelegate::central_manager_did_update_state(cb::CBCentralManager& central) {
  send(delegate_event::StateUpdated{static_cast<std::int64_t>(central.state())});
}

void KestrivalCbDelegate::did_discover_peripheral(cb::CBCentralManager&,
                                                  const std::shared_ptr<cb::CBPeripheral>& p,
                                                  const cb::AdvertisementData& advertisement,
                                                  int /*rssi*/) {
  // The peripheral's own name and the advertised one can differ, and either may identify the
  // mouse, so both are sent. CoreBluetooth does not keep a discovered peripheral alive; the event
  // therefore carries an owning pointer for a later connect.
  delegate_event::Discovered event{.id = peripheral_id(*p),
                                   .name = p->name(),
                                   .local_name = advertisement.local_name,
                                   .peripheral = p};
  // An advertisement that lists no services leaves event.services empty.
  if (advertisement.service_uuids) {
    for (const auto& uuid : *advertisement.service_uuids) {
      event.services.push_back(cbuuid_to_uuid(uuid));
    }
  }
  send(std::move(event));
}

void KestrivalCbDelegate::did_connect_peripheral(cb::CBCentralManager&,
                                                 const std::shared_ptr<cb::CBPeripheral>& p) {
  // The peripheral's GATT callbacks must reach this object from now on.
  p->set_delegate(weak_from_this());
  // Sent only after the delegate is set: service discovery started on this event could otherwise
  // have its answer missed.
  send(delegate_event::Connected{peripheral_id(*p)});
}

void KestrivalCbDelegate::did_fail_to_connect_peripheral(cb::CBCentralManager&,
                                                         const std::shared_ptr<cb::CBPeripheral>& p,
                                                         const std::optional<cb::CBError>& error) {
  send(delegate_event::FailedToConnect{peripheral_id(*p), description(error)});
}

void KestrivalCbDelegate::did_disconnect_peripheral(cb::CBCentralManager&,
                                                    const std::shared_ptr<cb::CBPeripheral>& p,
                                                    const std::optional<cb::CBError>& error) {
  const crypto::Uuid id = peripheral_id(*p);
  // After a reconnect, values take the direct route only once notifications are confirmed again.
  // The loss of another peripheral changes nothing here.
  if (direct_from_ == id) direct_from_.reset();
  send(delegate_event::Disconnected{id, description(error)});
}

void KestrivalCbDelegate::did_discover_services(cb::CBPeripheral& p,
                                                const std::optional<cb::CBError>& error) {
  send(delegate_event::ServicesDiscovered{peripheral_id(p), description(error)});
}

void KestrivalCbDelegate::did_discover_characteristics_for_service(
    cb::CBPeripheral& p, const std::shared_ptr<cb::CBService>& service,
    const std::optional<cb::CBError>& error) {
  // Discovery is answered service by service, so the event names the service it belongs to.
  send(delegate_event::CharacteristicsDiscovered{peripheral_id(p), cbuuid_to_uuid(service->uuid()),
                                                 description(error)});
}

void KestrivalCbDelegate::did_update_value_for_characteristic(
    cb::CBPeripheral& p, const std::shared_ptr<cb::CBCharacteristic>& characteristic,
    const std::optional<cb::CBError>& error) {
  const crypto::Uuid id = peripheral_id(p);
  const crypto::Uuid uuid = cbuuid_to_uuid(characteristic->uuid());
  // CoreBluetooth reports reads and notifications through this one callback. Until notifications
  // are confirmed, a value of this characteristic goes to the worker like any other; afterwards it
  // goes to the route, whichever of the two caused it.
  if (uuid == direct_->characteristic() && direct_from_ == id) {
    // A failed notification is dropped, as the worker drops it.
    if (!error) direct_->deliver(characteristic->value().value_or(cb::Bytes{}));
    // Without this return the packet would also reach the worker and be handled twice.
    return;
  }
  // Values and errors travel together: an error still carries what the characteristic holds.
  send(delegate_event::ValueUpdated{id, uuid, characteristic->value().value_or(cb::Bytes{}),
                                    description(error)});
}

void KestrivalCbDelegate::did_update_notification_state_for_characteristic(
    cb::CBPeripheral& p, const std::shared_ptr<cb::CBCharacteristic>& characteristic,
    const std::optional<cb::CBError>& error) {
  const crypto::Uuid id = peripheral_id(p);
  const crypto::Uuid uuid = cbuuid_to_uuid(characteristic->uuid());
  // A confirmation replaces whichever peripheral was recorded. An error or a stop clears the
  // record only when it comes from that same peripheral: with A recorded, a failure on B leaves
  // A's route in place.
  if (uuid == direct_->characteristic()) {
    if (!error && characteristic->is_notifying()) {
      direct_from_ = id;
    } else if (direct_from_ == id) {
      direct_from_.reset();
    }
  }
  // Sent after direct_from_ is updated, so values already take the direct route when the worker
  // learns of the subscription.
  send(delegate_event::NotificationStateUpdated{id, uuid, description(error)});
}

void KestrivalCbDelegate::did_write_value_for_characteristic(
    cb::CBPeripheral& p, const std::shared_ptr<cb::CBCharacteristic>& characteristic,
    const std::optional<cb::CBError>& error) {
  send(delegate_event::ValueWritten{peripheral_id(p), cbuuid_to_uuid(characteristic->uuid()),
                                    description(error)});
}

}  // namespace kestrival::transport::ble_macos
