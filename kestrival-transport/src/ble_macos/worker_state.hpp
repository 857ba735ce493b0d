// CbWorkerState: everything one CoreBluetooth worker knows and waits for. Only the worker thread
// touches it; CoreBluetooth calls the delegate on the state's own serial queue meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrival/transport/ble_macos/delegate.hpp"
#include "kestrival/transport/ble_macos/records.hpp"

namespace kestrival::transport::ble_macos {

// The manager state in which the worker scans and connects.
inline constexpr auto kPoweredOn =
    static_cast<std::int64_t>(platform::corebluetooth::CBManagerState::PoweredOn);

// A failure of the Bluetooth link or of the system's stack, with its text.
inline Unexpected<TransportError> bluetooth(std::string text) {
  return fail(TransportError::bluetooth(std::move(text)));
}

struct FindRequest {
  std::optional<std::string> target;  // untrimmed, as given
  Reply<FoundDevice> reply;
};

class CbWorkerState {
 public:
  CbWorkerState(std::shared_ptr<platform::corebluetooth::CBCentralManager> manager,
                std::shared_ptr<KestrivalCbDelegate> delegate,
                std::shared_ptr<platform::corebluetooth::DispatchQueue> queue,
                sync::mpsc::Sender<BleStreamItem> notifications);
  // Stops the scan, cancels the current connection and releases the system objects; every reply
  // sender still held is dropped unanswered and the notification sender is released.
  ~CbWorkerState();
  CbWorkerState(const CbWorkerState&) = delete;
  CbWorkerState& operator=(const CbWorkerState&) = delete;

  // Starts a scan without a service filter, duplicates allowed, unless one runs.
  void start_scan();
  void stop_scan();
  // The mouse among peripherals the system knows (by identifier) or has connected.
  [[nodiscard]] std::optional<FoundDevice> check_connected_peripherals(
      const std::optional<std::string>& target) const;
  void handle_delegate_event(DelegateEvent event);
  // Fails the connect, both discoveries and every read, subscribe and write with `message`.
  void fail_all_pending(const std::string& message);
  // Takes the search in progress and answers it.
  void answer_find(Result<FoundDevice, TransportError> answer);
  // Lets go of the current peripheral: delegate cleared, connection cancelled, reference dropped.
  void release_peripheral();
  // Empties the characteristic table and the subscriptions.
  void forget_characteristics();

  std::shared_ptr<platform::corebluetooth::CBCentralManager> manager;
  std::shared_ptr<KestrivalCbDelegate> delegate;
  std::shared_ptr<platform::corebluetooth::DispatchQueue> queue;
  std::int64_t manager_state = 0;
  bool scanning = false;
  std::optional<FindRequest> find;
  std::vector<Reply<void>> ready_waiters;
  std::shared_ptr<platform::corebluetooth::CBPeripheral> peripheral;
  std::optional<crypto::Uuid> connected_id;
  std::optional<Reply<void>> pending_connect;
  std::optional<Reply<void>> pending_service_discovery;
  std::optional<Reply<std::vector<crypto::Uuid>>> pending_characteristic_discovery;
  std::set<crypto::Uuid> pending_services;
  std::map<crypto::Uuid, std::shared_ptr<platform::corebluetooth::CBCharacteristic>>
      characteristics;
  std::map<crypto::Uuid, std::deque<Reply<Bytes>>> pending_reads;
  std::map<crypto::Uuid, std::deque<Reply<void>>> pending_writes;
  std::map<crypto::Uuid, std::deque<Reply<void>>> pending_subscribes;
  std::set<crypto::Uuid> subscribed;
  sync::mpsc::Sender<BleStreamItem> notifications;

 private:
  void on(delegate_event::StateUpdated& e);
  void on(delegate_event::Discovered& e);
  void on(delegate_event::Connected& e);
  void on(delegate_event::FailedToConnect& e);
  void on(delegate_event::Disconnected& e);
  void on(delegate_event::ServicesDiscovered& e);
  void on(delegate_event::CharacteristicsDiscovered& e);
  void on(delegate_event::ValueUpdated& e);
  void on(delegate_event::ValueWritten& e);
  void on(delegate_event::NotificationStateUpdated& e);
  bool for_current(const crypto::Uuid& id) const { return connected_id && *connected_id == id; }
};

// Answers a reply sender; a caller that gave up makes the answer vanish.
template <class T, class V>
void answer(sync::oneshot::Sender<T>&& reply, V&& value) {
  (void)std::move(reply).send(T(std::forward<V>(value)));
}

}  // namespace kestrival::transport::ble_macos
