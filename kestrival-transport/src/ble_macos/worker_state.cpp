/*
 * Turns CoreBluetooth delegate events into answers for callers waiting on reply senders, and into
 * items on the notification channel. handle_delegate_event passes an event to its on overload,
 * which takes the matching sender out of the state before answering it, so no sender is answered
 * twice. Apart from state changes and discoveries, an event counts only while its peripheral
 * identifier equals connected_id. A lost link, or an adapter state that maps to an error, fails
 * the waiting requests; connected_id, peripheral and the pending senders are filled in by the
 * state's user.
 */
#include "worker_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrival/base/log.hpp"
#include "kestrival/transport/ble_macos/device_identity.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"
#include "log_target.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {
namespace {

Result<void, TransportError> success() {
  return {};
}

FoundDevice found(const std::shared_ptr<cb::CBPeripheral>& p, std::optional<std::string> name) {
  return FoundDevice{name.value_or(std::string(kDeviceName)), p, peripheral_id(*p)};
}

// The oldest waiting sender of `key`, removing an emptied queue.
template <class T>
std::optional<T> take_oldest(std::map<crypto::Uuid, std::deque<T>>& table,
                             const crypto::Uuid& key) {
  // An event names the characteristic but not the request, so replies are matched first in, first
  // out. With two reads queued for one key, the first value answers the older and leaves one; the
  // second empties the queue and erases the key.
  const auto it = table.find(key);
  if (it == table.end() || it->second.empty()) return std::nullopt;
  std::optional<T> oldest(std::move(it->second.front()));
  it->second.pop_front();
  if (it->second.empty()) table.erase(it);
  return oldest;
}

// The senders are moved from one by one while the map keeps its shape; clearing afterwards removes
// the spent ones.
template <class T>
void fail_table(std::map<crypto::Uuid, std::deque<T>>& table, const std::string& message) {
  for (auto& [uuid, queue] : table) {
    for (auto& reply : queue)
      answer(std::move(reply), bluetooth(message));
  }
  table.clear();
}

// Applied to peripherals already listed under the audio service when no target was given: a
// missing name passes, a name without kDeviceName in it does not.
bool name_fits_audio_query(const std::optional<std::string>& name) {
  return !name || name->find(kDeviceName) != std::string::npos;
}

}  // namespace

// manager_state reads the member manager, not the moved-from parameter, which works because
// manager is declared before it in the class. The manager must not be null.
CbWorkerState::CbWorkerState(std::shared_ptr<cb::CBCentralManager> manager_,
                             std::shared_ptr<KestrivalCbDelegate> delegate_,
                             std::shared_ptr<cb::DispatchQueue> queue_,
                             sync::mpsc::Sender<BleStreamItem> notifications_)
    : manager(std::move(manager_)),
      delegate(std::move(delegate_)),
      queue(std::move(queue_)),
      manager_state(static_cast<std::int64_t>(manager->state())),
      notifications(std::move(notifications_)) {}

// Scan and connection end first because both calls go through manager. The delegate goes last, so
// it outlives this state's hold on the queue and the manager.
CbWorkerState::~CbWorkerState() {
  stop_scan();
  release_peripheral();
  queue.reset();
  manager.reset();
  delegate.reset();
}

// With duplicates allowed a peripheral is reported again on later advertisements, so one whose
// first report lacked a matching name can still be found.
void CbWorkerState::start_scan() {
  if (scanning) return;
  manager->scan_for_peripherals(std::nullopt, cb::ScanOptions{.allow_duplicates = true});
  scanning = true;
}

void CbWorkerState::stop_scan() {
  if (!scanning) return;
  manager->stop_scan();
  scanning = false;
}

void CbWorkerState::release_peripheral() {
  if (!peripheral) return;
  // The member is null before the system calls start, and the delegate is cleared before the
  // cancel. connected_id and the characteristic tables are left to the caller.
  auto p = std::move(peripheral);
  p->set_delegate({});
  manager->cancel_peripheral_connection(p);
}

void CbWorkerState::forget_characteristics() {
  characteristics.clear();
  subscribed.clear();
}

// The search is emptied before the reply goes out, so a later discovery returns at once. The scan
// is not touched here; the event handlers stop it first.
void CbWorkerState::answer_find(Result<FoundDevice, TransportError> result) {
  if (!find) return;
  auto request = std::move(*find);
  find.reset();
  answer(std::move(request.reply), std::move(result));
}

// Tries the sources in a fixed order and returns the first match: lookup by identifier, connected
// peripherals with the audio service, then connected ones with the HID service.
std::optional<FoundDevice> CbWorkerState::check_connected_peripherals(
    const std::optional<std::string>& target) const {
  const auto trimmed = trimmed_target(target);
  if (trimmed) {
    // A target that is no UUID, or one the system does not know, falls through to the connected
    // peripherals.
    if (const auto uuid = crypto::parse_uuid(*trimmed)) {
      const auto known = manager->retrieve_peripherals_with_identifiers(
          {cb::PeripheralIdentifier::from_bytes(uuid->bytes)});
      if (!known.empty()) return found(known.front(), known.front()->name());
    }
  }
  for (const auto& p : manager->retrieve_connected_peripherals_with_services(
           {uuid_to_cbuuid(AUDIO_SERVICE_UUID)})) {
    const auto name = p->name();
    // A given target is compared by identifier alone here; a match by name has to wait for the HID
    // pass.
    if (trimmed ? id_matches(peripheral_id(*p), *trimmed) : name_fits_audio_query(name)) {
      return found(p, name);
    }
  }
  for (const auto& p :
       manager->retrieve_connected_peripherals_with_services({uuid_to_cbuuid(HID_SERVICE_UUID)})) {
    const auto name = p->name();
    if (matches_target_name_or_id(trimmed, peripheral_id(*p), name, std::nullopt)) {
      return found(p, name);
    }
  }
  return std::nullopt;
}

void CbWorkerState::fail_all_pending(const std::string& message) {
  // Moving from an optional leaves it engaged, so the exchange with nullopt is what marks the slot
  // free; without it a later event would answer a spent sender.
  if (pending_connect) answer(*std::exchange(pending_connect, std::nullopt), bluetooth(message));
  if (pending_service_discovery) {
    answer(*std::exchange(pending_service_discovery, std::nullopt), bluetooth(message));
  }
  if (pending_characteristic_discovery) {
    answer(*std::exchange(pending_characteristic_discovery, std::nullopt), bluetooth(message));
  }
  fail_table(pending_reads, message);
  fail_table(pending_subscribes, message);
  fail_table(pending_writes, message);
}

void CbWorkerState::handle_delegate_event(DelegateEvent event) {
  // The handlers take a mutable reference so that they can move names, values and peripherals out
  // of the event, which this call owns.
  std::visit([this](auto& e) { on(e); }, event);
}

void CbWorkerState::on(delegate_event::StateUpdated& e) {
  manager_state = e.state;
  log::log(log::Level::Debug, kLogTarget, "CoreBluetooth state updated: CBManagerState({})",
           e.state);
  if (e.state == kPoweredOn) {
    for (auto& waiter : ready_waiters)
      answer(std::move(waiter), success());
    ready_waiters.clear();
    return;
  }
  // A state that maps to no error settles nothing: the ready waiters and the search stay in place
  // for the next update.
  const auto error = state_to_error(e.state);
  if (!error) return;
  for (auto& waiter : ready_waiters)
    answer(std::move(waiter), fail(*error));
  ready_waiters.clear();
  if (find) {
    stop_scan();
    answer_find(fail(*error));
  }
  fail_all_pending(error->text);
  // The adapter took the link with it; a host may not report the disconnection itself, and the
  // client must not stream nothing until its next link check.
  if (connected_id) {
    forget_characteristics();
    (void)notifications.send(
        stream_item::Disconnected{fmt::format(texts::kLinkLostWith, error->text)});
  }
}

void CbWorkerState::on(delegate_event::Discovered& e) {
  if (!find) return;
  const bool blank_target = !trimmed_target(find->target);
  const bool advertises_audio =
      std::find(e.services.begin(), e.services.end(), AUDIO_SERVICE_UUID) != e.services.end();
  // The audio service alone is enough only for a blank target; with a target given, its name or
  // identifier has to match.
  if (!matches_target_name_or_id(find->target, e.id, e.name, e.local_name) &&
      !(blank_target && advertises_audio)) {
    return;
  }
  stop_scan();
  // The advertised local name wins over the peripheral's own; with neither, kDeviceName is
  // reported.
  auto name = e.local_name ? std::move(e.local_name) : std::move(e.name);
  answer_find(FoundDevice{name.value_or(std::string(kDeviceName)), std::move(e.peripheral), e.id});
}

void CbWorkerState::on(delegate_event::Connected& e) {
  if (!for_current(e.id) || !pending_connect) return;
  answer(*std::exchange(pending_connect, std::nullopt), success());
}

// An absent error gets a stock text, but an empty one is used as it is, unlike in the disconnect
// handler.
void CbWorkerState::on(delegate_event::FailedToConnect& e) {
  if (!for_current(e.id) || !pending_connect) return;
  answer(*std::exchange(pending_connect, std::nullopt),
         bluetooth(fmt::format(texts::kConnectFailed,
                               e.error.value_or(std::string(texts::kUnknownConnectError)))));
}

void CbWorkerState::on(delegate_event::Disconnected& e) {
  if (!for_current(e.id)) return;
  const std::string message = e.error && !e.error->empty()
                                  ? fmt::format(texts::kLinkLostWith, *e.error)
                                  : std::string(texts::kLinkLost);
  // The tables are emptied before the failures go out, so a caller that hears of the loss finds no
  // characteristics of the old link. The stream item is sent even when no request was waiting.
  forget_characteristics();
  fail_all_pending(message);
  (void)notifications.send(stream_item::Disconnected{message});
}

// Success carries no list; the services are read from the peripheral when their characteristics
// arrive.
void CbWorkerState::on(delegate_event::ServicesDiscovered& e) {
  if (!for_current(e.id) || !pending_service_discovery) return;
  auto reply = *std::exchange(pending_service_discovery, std::nullopt);
  if (e.error) {
    answer(std::move(reply), bluetooth(fmt::format(texts::kServiceDiscoveryFailed, *e.error)));
  } else {
    answer(std::move(reply), success());
  }
}

// Gathers one event per service and answers after the last. With A and B in pending_services, the
// event for A stores its characteristics and returns; the one for B empties the set and sends the
// UUIDs. One error fails the whole discovery, and later events then find no sender to answer.
void CbWorkerState::on(delegate_event::CharacteristicsDiscovered& e) {
  if (!for_current(e.id)) return;
  if (e.error) {
    pending_services.clear();
    if (!pending_characteristic_discovery) return;
    answer(*std::exchange(pending_characteristic_discovery, std::nullopt),
           bluetooth(fmt::format(texts::kCharacteristicDiscoveryFailed,
                                 crypto::format_hyphenated(e.service), *e.error)));
    return;
  }
  if (peripheral) {
    for (const auto& service :
         peripheral->services().value_or(std::vector<std::shared_ptr<cb::CBService>>{})) {
      if (cbuuid_to_uuid(service->uuid()) != e.service) continue;
      for (const auto& c : service->characteristics().value_or(
               std::vector<std::shared_ptr<cb::CBCharacteristic>>{})) {
        // The key is the characteristic UUID alone, so if two services share one, the later entry
        // replaces the earlier.
        characteristics[cbuuid_to_uuid(c->uuid())] = c;
      }
    }
  }
  pending_services.erase(e.service);
  if (!pending_services.empty() || !pending_characteristic_discovery) return;
  std::vector<crypto::Uuid> known;
  for (const auto& [uuid, c] : characteristics)
    known.push_back(uuid);
  answer(*std::exchange(pending_characteristic_discovery, std::nullopt), std::move(known));
}

// CoreBluetooth reports read results and notifications through the same callback. A waiting read
// therefore takes the value first, and that value is not streamed.
void CbWorkerState::on(delegate_event::ValueUpdated& e) {
  if (!for_current(e.id)) return;
  if (auto reply = take_oldest(pending_reads, e.characteristic)) {
    if (e.error) {
      answer(std::move(*reply), bluetooth(fmt::format(texts::kReadFailed, *e.error)));
    } else {
      answer(std::move(*reply), std::move(e.value));
    }
    return;
  }
  if (e.error || !subscribed.contains(e.characteristic)) return;
  (void)notifications.send(stream_item::Value{std::move(e.value), e.characteristic});
}

void CbWorkerState::on(delegate_event::ValueWritten& e) {
  if (!for_current(e.id)) return;
  auto reply = take_oldest(pending_writes, e.characteristic);
  if (!reply) return;
  if (e.error) {
    answer(std::move(*reply), bluetooth(fmt::format(texts::kWriteFailed, *e.error)));
  } else {
    answer(std::move(*reply), success());
  }
}

// A change nobody waits for returns before the insert, so it does not start streaming. On success
// the insert comes before the answer, so values already pass when the caller learns of it.
void CbWorkerState::on(delegate_event::NotificationStateUpdated& e) {
  if (!for_current(e.id)) return;
  auto reply = take_oldest(pending_subscribes, e.characteristic);
  if (!reply) return;
  if (e.error) {
    answer(std::move(*reply), bluetooth(fmt::format(texts::kSubscribeFailed, *e.error)));
    return;
  }
  subscribed.insert(e.characteristic);
  answer(std::move(*reply), success());
}

}  // namespace kestrival::transport::ble_macos
