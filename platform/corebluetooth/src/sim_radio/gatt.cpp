// GATT requests on the radio thread: the database, permissions, the server's answers, the
// per-link subscriptions and notifications.
#include <algorithm>

#include "sim_radio/core.hpp"

namespace kestrival::platform::corebluetooth::detail {
namespace {

// Refusals the radio gives by itself, without asking the device's server.
const CBError kReadNotPermitted{kAttReadNotPermitted, "Reading is not permitted."};
const CBError kWriteNotPermitted{kAttWriteNotPermitted, "Writing is not permitted."};
const CBError kNotSupported{kAttRequestNotSupported, "The request is not supported."};
const CBError kInsufficientEncryption{kAttInsufficientEncryption, "Encryption is insufficient."};

// No filter accepts every uuid, while an empty list accepts none.
bool wanted(const std::optional<std::vector<CBUUID>>& filter, const CBUUID& uuid) {
  return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

template <class T>
std::vector<T> filtered(const std::vector<T>& all, const std::optional<std::vector<CBUUID>>& f) {
  std::vector<T> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [&](const T& item) { return wanted(f, item.uuid); });
  return out;
}

}  // namespace

// Returns a copy, so callers can use it after unlocking. When two services hold the same uuid, the
// first in the configured order wins. The caller holds the mutex.
std::optional<SimCharacteristicSpec> RadioCore::characteristic_spec_locked(
    std::uint64_t device, const CBUUID& uuid) const {
  auto d = devices.find(device);
  if (d == devices.end()) return std::nullopt;
  for (const auto& service : d->second.config.services) {
    for (const auto& characteristic : service.characteristics) {
      if (characteristic.uuid == uuid) return characteristic;
    }
  }
  return std::nullopt;
}

// The list comes from the device's configuration; the server only decides whether, when and with
// what error the answer goes out.
void RadioCore::discover_services(std::shared_ptr<SimPeripheralObject> object,
                                  std::optional<std::vector<CBUUID>> filter, LinkId link) {
  std::vector<SimServiceSpec> found;
  std::weak_ptr<SimGattServer> server;
  {
    std::lock_guard lock(mutex);
    auto d = devices.find(object->device());
    // A device removed in the meantime answers nothing, so the delegate gets no callback.
    if (d == devices.end()) return;
    found = filtered(d->second.config.services, filter);
    server = d->second.server;
  }
  // Stays Ok when the server is gone, so discovery works for a device without one.
  auto response = SimResponse::ok();
  if (auto s = server.lock()) response = s->on_discover_services(link);
  if (response.kind == SimResponse::Kind::Silent) return;
  to_central(link, response.delay,
             [object, link, found, response](SimCentralManager&, CBCentralManagerDelegate*) {
               // Checked on the manager's queue, at delivery. If the answer belongs to link 5 and
               // the object has since reconnected on link 6, it is dropped instead of passing for
               // an answer on the new link.
               if (object->link() != link) return;
               std::optional<CBError> error;
               if (response.kind == SimResponse::Kind::Error) {
                 error = response.error;
               } else {
                 // Stored before the delegate is called, so the callback sees the new services.
                 // After an error the earlier list stays.
                 object->set_services(found);
               }
               if (auto delegate = object->delegate())
                 delegate->did_discover_services(*object, error);
             });
}

void RadioCore::discover_characteristics(std::shared_ptr<SimPeripheralObject> object,
                                         CBUUID service, std::optional<std::vector<CBUUID>> filter,
                                         LinkId link) {
  std::vector<SimCharacteristicSpec> found;
  std::weak_ptr<SimGattServer> server;
  {
    std::lock_guard lock(mutex);
    auto d = devices.find(object->device());
    if (d == devices.end()) return;
    for (const auto& spec : d->second.config.services) {
      // An unknown service leaves the list empty, and the server is still asked.
      if (spec.uuid == service) found = filtered(spec.characteristics, filter);
    }
    server = d->second.server;
  }
  auto response = SimResponse::ok();
  if (auto s = server.lock()) response = s->on_discover_characteristics(link, service);
  if (response.kind == SimResponse::Kind::Silent) return;
  to_central(
      link, response.delay,
      [object, link, service, found, response](SimCentralManager&, CBCentralManagerDelegate*) {
        if (object->link() != link) return;
        // The service must be among those the object has discovered; otherwise the answer ends
        // here without a callback.
        auto target = object->find_service(service);
        if (!target) return;
        std::optional<CBError> error;
        if (response.kind == SimResponse::Kind::Error) {
          error = response.error;
        } else {
          target->set_characteristics(found);
        }
        if (auto delegate = object->delegate())
          delegate->did_discover_characteristics_for_service(*object, target, error);
      });
}

// The common end of reads and writes: drops silent answers, and on the manager's queue updates the
// cached value and picks the callback.
void RadioCore::deliver_response(std::shared_ptr<SimPeripheralObject> object, const CBUUID& uuid,
                                 LinkId link, SimResponse response, bool is_write) {
  if (response.kind == SimResponse::Kind::Silent) return;
  // Taken out first, because the response is moved into the task in the same call, and the order
  // in which arguments are evaluated is not fixed.
  const auto delay = response.delay;
  to_central(link, delay,
             [object, link, uuid, is_write, response = std::move(response)](
                 SimCentralManager&, CBCentralManagerDelegate*) mutable {
               if (object->link() != link) return;
               auto characteristic = object->find_characteristic(uuid);
               if (!characteristic) return;
               std::optional<CBError> error;
               if (response.kind == SimResponse::Kind::Error) error = response.error;
               // Only a successful read changes the cached value. A write leaves it alone, even
               // when the device accepted it.
               if (!error && !is_write) characteristic->set_value(std::move(response.value));
               auto delegate = object->delegate();
               if (!delegate) return;
               if (is_write) {
                 delegate->did_write_value_for_characteristic(*object, characteristic, error);
               } else {
                 delegate->did_update_value_for_characteristic(*object, characteristic, error);
               }
             });
}

// Checks run in a fixed order: property, then encryption, then the server. An encrypted
// characteristic without Read on an unpaired device therefore reports that reading is not
// permitted, not that encryption is insufficient. An unknown uuid gets the same refusal.
void RadioCore::read(std::shared_ptr<SimPeripheralObject> object, CBUUID uuid, LinkId link) {
  std::optional<SimCharacteristicSpec> spec;
  bool paired = false;
  std::weak_ptr<SimGattServer> server;
  {
    std::lock_guard lock(mutex);
    // Copied under one lock together with the pairing flag and the server, so the checks below see
    // a single state of the device, and the server is called unlocked.
    spec = characteristic_spec_locked(object->device(), uuid);
    auto d = devices.find(object->device());
    if (d == devices.end()) return;
    paired = d->second.config.known_to_system;
    server = d->second.server;
  }
  // Stays silent when the checks pass but the server is gone: a read has no value to give without
  // it, unlike discovery.
  SimResponse response = SimResponse::silent();
  if (!spec || !has(spec->properties, CBCharacteristicProperties::Read)) {
    response = SimResponse::fail(kReadNotPermitted);
  } else if (spec->encrypted && !paired) {
    response = SimResponse::fail(kInsufficientEncryption);
  } else if (auto s = server.lock()) {
    response = s->on_read(link, uuid);
  }
  deliver_response(std::move(object), uuid, link, std::move(response), false);
}

void RadioCore::write(std::shared_ptr<SimPeripheralObject> object, CBUUID uuid, Bytes data,
                      bool with_response, LinkId link) {
  std::optional<SimCharacteristicSpec> spec;
  std::weak_ptr<SimGattServer> server;
  {
    std::lock_guard lock(mutex);
    spec = characteristic_spec_locked(object->device(), uuid);
    auto d = devices.find(object->device());
    if (d == devices.end()) return;
    server = d->second.server;
  }
  // The two kinds of write need separate properties: a characteristic with only Write refuses a
  // write without response, and the reverse.
  const auto needed = with_response ? CBCharacteristicProperties::Write
                                    : CBCharacteristicProperties::WriteWithoutResponse;
  if (!spec || !has(spec->properties, needed)) {
    // A write without response that is not permitted is dropped without a word.
    if (with_response)
      deliver_response(std::move(object), uuid, link, SimResponse::fail(kWriteNotPermitted), true);
    return;
  }
  SimResponse response = SimResponse::silent();
  // The server sees both kinds of write, but its answer is used only when a response was asked
  // for.
  if (auto s = server.lock()) response = s->on_write(link, uuid, data, with_response);
  if (with_response) deliver_response(std::move(object), uuid, link, std::move(response), true);
}

// Either Notify or Indicate is enough. With the server gone the request succeeds, and the
// subscription is still recorded.
void RadioCore::subscribe(std::shared_ptr<SimPeripheralObject> object, CBUUID uuid, bool enabled,
                          LinkId link) {
  std::optional<SimCharacteristicSpec> spec;
  std::weak_ptr<SimGattServer> server;
  {
    std::lock_guard lock(mutex);
    spec = characteristic_spec_locked(object->device(), uuid);
    auto d = devices.find(object->device());
    if (d == devices.end()) return;
    server = d->second.server;
  }
  SimResponse response = SimResponse::ok();
  if (!spec || !(has(spec->properties, CBCharacteristicProperties::Notify) ||
                 has(spec->properties, CBCharacteristicProperties::Indicate))) {
    response = SimResponse::fail(kNotSupported);
  } else if (auto s = server.lock()) {
    response = s->on_subscribe(link, uuid, enabled);
  }
  if (response.kind == SimResponse::Kind::Silent) return;
  // Recorded on the radio thread before the manager hears of it, so a notify job that runs next
  // already counts this link. Its value queues behind the confirmation, because transfers from one
  // device to one manager keep their order.
  if (response.kind == SimResponse::Kind::Ok) {
    std::lock_guard lock(mutex);
    auto it = links.find(link);
    // The link may have ended while the server was answering; then there is nobody to confirm to.
    if (it == links.end()) return;
    if (enabled) {
      it->second.subscribed.insert(uuid);
    } else {
      it->second.subscribed.erase(uuid);
    }
  }
  to_central(
      link, response.delay,
      [object, link, uuid, enabled, response](SimCentralManager&, CBCentralManagerDelegate*) {
        if (object->link() != link) return;
        auto characteristic = object->find_characteristic(uuid);
        if (!characteristic) return;
        std::optional<CBError> error;
        if (response.kind == SimResponse::Kind::Error) {
          error = response.error;
        } else {
          // The flag on the manager's side follows only on success; after an error it keeps its
          // earlier value.
          characteristic->set_notifying(enabled);
        }
        if (auto delegate = object->delegate())
          delegate->did_update_notification_state_for_characteristic(*object, characteristic,
                                                                     error);
      });
}

void RadioCore::notify(std::uint64_t device, std::optional<LinkId> only,
                       const CBUUID& characteristic, const Bytes& value) {
  // Collected under the lock, which object_locked needs, and sent after it is released.
  std::vector<std::pair<LinkId, std::shared_ptr<SimPeripheralObject>>> targets;
  {
    std::lock_guard lock(mutex);
    for (auto& [id, link] : links) {
      if (link.device != device || (only && *only != id)) continue;
      // Subscriptions live in the link's record, so they end with it: a manager that reconnects
      // must subscribe again.
      if (!link.subscribed.contains(characteristic)) continue;
      auto c = centrals.find(link.central);
      // Leaves out a closing link whose manager has already been removed.
      if (c != centrals.end())
        targets.emplace_back(id, object_locked(c->second, link.central, device));
    }
  }
  for (auto& target_link : targets) {
    const auto& link = target_link.first;
    const auto& object = target_link.second;
    to_central(
        link, {},
        [object, link, characteristic, value](SimCentralManager&, CBCentralManagerDelegate*) {
          if (object->link() != link) return;
          auto target = object->find_characteristic(characteristic);
          if (!target) return;
          // Stored before the callback, which gets the characteristic rather than the value. Reads
          // report through the same callback, so a delegate cannot tell the two apart by it.
          target->set_value(value);
          if (auto delegate = object->delegate())
            delegate->did_update_value_for_characteristic(*object, target, std::nullopt);
        });
  }
}

}  // namespace kestrival::platform::corebluetooth::detail
