// What a central manager asks of the radio: scans, connections, the host's retrieval lists.
#include <algorithm>

#include "sim_radio/core.hpp"

namespace kestrival::platform::corebluetooth::detail {

// Gives each manager one object per device, made on first use and kept in its record, so
// discovery, retrieval and connection all hand out the same object. The caller holds the mutex. A
// first use needs the device to be present, since `devices.at` throws for an unknown key; an
// object that exists already is returned without that lookup.
std::shared_ptr<SimPeripheralObject> RadioCore::object_locked(CentralRecord& central,
                                                              std::uint64_t central_id,
                                                              std::uint64_t device) {
  auto& object = central.peripherals[device];
  if (!object) {
    const auto& config = devices.at(device).config;
    object = std::make_shared<SimPeripheralObject>(weak_from_this(), central_id, device,
                                                   config.identifier);
    object->set_name(config.name);
  }
  return object;
}

// Calling this during a running scan replaces its settings. Without a filter, advertise() passes
// every device; a filter that is present but empty matches none.
void RadioCore::scan(std::uint64_t central, std::optional<std::vector<CBUUID>> filter,
                     bool duplicates) {
  std::lock_guard lock(mutex);
  auto it = centrals.find(central);
  if (it == centrals.end() || effective_state_locked() != CBManagerState::PoweredOn) return;
  it->second.scanning = true;
  it->second.scan_filter = std::move(filter);
  it->second.allow_duplicates = duplicates;
  // Forgetting the devices already heard lets each be reported again, even when duplicates are
  // off.
  it->second.seen.clear();
}

void RadioCore::stop_scan(std::uint64_t central) {
  std::lock_guard lock(mutex);
  auto it = centrals.find(central);
  if (it != centrals.end()) it->second.scanning = false;
}

// Only records the wish and queues a try. The pending entry then waits, with no time limit here,
// until a try uses it up or something withdraws it.
void RadioCore::connect(std::uint64_t central, std::uint64_t device) {
  std::shared_ptr<SimPeripheralObject> object;
  {
    std::lock_guard lock(mutex);
    auto it = centrals.find(central);
    if (it == centrals.end() || !devices.contains(device)) return;
    if (effective_state_locked() != CBManagerState::PoweredOn) return;
    // A link that is closing does not count as open, so a connect made meanwhile is still
    // recorded, and drop_link() queues a new try once that link is gone.
    if (open_link_locked(central, device)) return;
    it->second.pending_connects.insert(device);
    object = object_locked(it->second, central, device);
  }
  // Set before the try is queued, so that the state which that try brings comes after Connecting.
  object->set_connecting();
  queue_connect(central, device);
}

void RadioCore::queue_connect(std::uint64_t central, std::uint64_t device) {
  on_radio(device,
           [central, device](RadioCore& core) { core.try_complete_connect(central, device); });
}

// A connection completes once the device can be reached: it advertises, or a link to it is up
// already (another application's or the host's own).
void RadioCore::try_complete_connect(std::uint64_t central, std::uint64_t device) {
  std::shared_ptr<SimPeripheralObject> object;
  std::optional<CBError> refused;
  std::weak_ptr<SimGattServer> server;
  LinkId link = 0;
  {
    std::lock_guard lock(mutex);
    auto c = centrals.find(central);
    auto d = devices.find(device);
    if (c == centrals.end() || d == devices.end() || !c->second.pending_connects.contains(device))
      return;
    if (link_of_locked(central, device)) return;  // a cancelled link still closing; retried then
    // The device hears of the last link's end before a new link begins: that telling is queued
    // already, and this try goes after it.
    if (d->second.ends_untold > 0) return queue_connect(central, device);
    const bool linked = std::any_of(links.begin(), links.end(),
                                    [&](const auto& item) { return item.second.device == device; });
    // The pending entry stays, and advertise() tries again at the device's next advertisement.
    if (!d->second.advertisement && !d->second.config.system_link && !linked) return;
    // Used up whether the attempt succeeds or is refused, so later advertisements do not report
    // the same connect twice.
    c->second.pending_connects.erase(device);
    object = object_locked(c->second, central, device);
    refused = d->second.connect_error;
    if (!refused) {
      link = next_key++;
      links[link] = LinkRecord{central, device, {}, {}, {}};
      server = d->second.server;
    }
  }
  if (refused) {
    // A refused attempt has no link, so to_central() could not carry this. The pipe adds no delay
    // but keeps it behind earlier transfers of the same pair.
    to_pipe(central, device, {},
            [object, refused](SimCentralManager& manager, CBCentralManagerDelegate* delegate) {
              // A newer link may be set on the object by the time this runs; its state must not be
              // overwritten.
              if (object->link() == 0) object->set_link_state(0, CBPeripheralState::Disconnected);
              if (delegate) delegate->did_fail_to_connect_peripheral(manager, object, refused);
            });
    return;
  }
  // Called without the mutex, so the server may call back into the radio. The device learns of the
  // link first: with 30 ms latency to the central, a connection made at 100 ms reaches the
  // manager's queue at 130 ms.
  if (auto s = server.lock()) s->on_connected(link);
  to_central(link, {},
             [object, link](SimCentralManager& manager, CBCentralManagerDelegate* delegate) {
               object->set_link_state(link, CBPeripheralState::Connected);
               if (delegate) delegate->did_connect_peripheral(manager, object);
             });
}

// Ends an open link, at once or after its requests, or withdraws a pending connect. With neither,
// nothing is reported.
void RadioCore::cancel(std::uint64_t central, std::uint64_t device) {
  std::shared_ptr<SimPeripheralObject> object;
  std::optional<LinkId> link;
  {
    std::lock_guard lock(mutex);
    auto it = centrals.find(central);
    if (it == centrals.end()) return;
    link = link_of_locked(central, device);
    if (link) {
      auto& record = links.at(*link);
      if (record.closing) return;
      // Requests already on their way still reach the device; the link goes after them.
      record.closing = record.to_device_in_flight > 0;
      // The job in request() that brings the count to zero drops the link: with two requests under
      // way it goes 2, 1, 0.
      if (record.closing) return;
    } else {
      if (it->second.pending_connects.erase(device) == 0) return;
      object = object_locked(it->second, central, device);
    }
  }
  // drop_link() takes the mutex itself, so it must be called after the block above has released
  // it.
  if (link) return drop_link(*link, std::nullopt, false);
  to_pipe(central, device, {},
          [object](SimCentralManager& manager, CBCentralManagerDelegate* delegate) {
            if (object->link() == 0) object->set_link_state(0, CBPeripheralState::Disconnected);
            if (delegate) delegate->did_disconnect_peripheral(manager, object, std::nullopt);
          });
}

std::vector<std::shared_ptr<CBPeripheral>> RadioCore::retrieve_known(
    std::uint64_t central, const std::vector<PeripheralIdentifier>& ids) {
  std::vector<std::shared_ptr<CBPeripheral>> found;
  std::lock_guard lock(mutex);
  auto it = centrals.find(central);
  if (it == centrals.end() || effective_state_locked() != CBManagerState::PoweredOn) return found;
  // Results follow the order of `ids`; a repeated identifier yields the same object again, and an
  // unknown or unpaired one is skipped.
  for (const auto& id : ids) {
    for (const auto& [key, device] : devices) {
      if (device.config.identifier == id && device.config.known_to_system)
        found.push_back(object_locked(it->second, central, key));
    }
  }
  return found;
}

std::vector<std::shared_ptr<CBPeripheral>> RadioCore::retrieve_connected(
    std::uint64_t central, const std::vector<CBUUID>& services) {
  std::vector<std::shared_ptr<CBPeripheral>> found;
  std::lock_guard lock(mutex);
  auto it = centrals.find(central);
  if (it == centrals.end() || effective_state_locked() != CBManagerState::PoweredOn) return found;
  for (const auto& entry : devices) {
    const auto& key = entry.first;
    const auto& device = entry.second;
    // A link held by any manager counts, not just one of the asking manager.
    const bool linked = device.config.system_link ||
                        std::any_of(links.begin(), links.end(),
                                    [&](const auto& l) { return l.second.device == key; });
    // One shared service is enough; an empty `services` list matches no device.
    const bool exposes = std::any_of(
        device.config.services.begin(), device.config.services.end(), [&](const auto& service) {
          return std::find(services.begin(), services.end(), service.uuid) != services.end();
        });
    if (linked && exposes) found.push_back(object_locked(it->second, central, key));
  }
  return found;
}

}  // namespace kestrival::platform::corebluetooth::detail
