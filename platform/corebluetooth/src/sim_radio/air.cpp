// The air between devices and managers: the radio thread, link latencies, the order of
// transfers, advertisements and link drops.
#include <algorithm>

#include "sim_radio/core.hpp"

namespace kestrival::platform::corebluetooth::detail {

// Posted even from the radio thread itself: a device's action then runs after the job that
// asked for it, so a server is never called back inside its own job.
void RadioCore::on_radio(std::uint64_t tag, sync::UniqueFunction<void(RadioCore&)> work) {
  scheduler->post(tag, [weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto core = weak.lock()) work(*core);
  });
}

// The server is looked up when the job runs, not when the link ends: a caller off the radio
// thread posts after releasing the lock, possibly after the device's remove() has returned and
// its owner has gone. A job that finds the device still there delays a remove() until it ends.
void RadioCore::tell_disconnected(std::uint64_t device, LinkId link) {
  {
    std::lock_guard lock(mutex);
    auto it = devices.find(device);
    if (it == devices.end()) return;
    ++it->second.ends_untold;
  }
  on_radio(device, [device, link](RadioCore& core) {
    std::weak_ptr<SimGattServer> server;
    {
      std::lock_guard lock(core.mutex);
      auto it = core.devices.find(device);
      if (it == core.devices.end()) return;
      server = it->second.server;
    }
    if (auto s = server.lock()) s->on_disconnected(link);
    std::lock_guard lock(core.mutex);
    if (auto it = core.devices.find(device); it != core.devices.end()) --it->second.ends_untold;
  });
}

std::optional<LinkId> RadioCore::link_of_locked(std::uint64_t central, std::uint64_t device) const {
  for (const auto& [id, link] : links) {
    if (link.central == central && link.device == device) return id;
  }
  return std::nullopt;
}

std::optional<LinkId> RadioCore::open_link_locked(std::uint64_t central,
                                                  std::uint64_t device) const {
  auto id = link_of_locked(central, device);
  if (id && links.at(*id).closing) return std::nullopt;
  return id;
}

void RadioCore::request(std::uint64_t central, std::uint64_t device, DeviceWork work) {
  sync::Clock::time_point at{};
  LinkId link = 0;
  {
    std::lock_guard lock(mutex);
    auto id = open_link_locked(central, device);
    if (!id) return;  // not connected: the request goes nowhere
    link = *id;
    auto& record = links[link];
    at = std::max(clock.now() + devices[device].latency.to_device, record.last_to_device);
    record.last_to_device = at;
    ++record.to_device_in_flight;
  }
  scheduler->post_at(at, device, [weak = weak_from_this(), link, work = std::move(work)]() mutable {
    auto core = weak.lock();
    if (!core) return;
    {
      std::lock_guard lock(core->mutex);
      if (!core->links.contains(link)) return;
    }
    work(link);
    bool cancelled = false;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->links.find(link);
      if (it == core->links.end()) return;
      cancelled = --it->second.to_device_in_flight == 0 && it->second.closing;
    }
    if (cancelled) core->drop_link(link, std::nullopt, false);
  });
}

void RadioCore::deliver_to_queue(std::uint64_t central, QueueWork work) {
  std::shared_ptr<DispatchQueue> queue;
  std::weak_ptr<SimCentralManager> manager;
  std::weak_ptr<CBCentralManagerDelegate> delegate;
  {
    std::lock_guard lock(mutex);
    auto it = centrals.find(central);
    if (it == centrals.end()) return;
    queue = it->second.queue;
    manager = it->second.manager;
    delegate = it->second.delegate;
  }
  queue->async([manager, delegate, work = std::move(work)]() mutable {
    auto m = manager.lock();
    if (!m) return;
    auto d = delegate.lock();
    work(*m, d.get());
  });
}

void RadioCore::to_central(LinkId link, sync::Clock::duration extra_delay, QueueWork work) {
  std::uint64_t central = 0;
  std::uint64_t device = 0;
  sync::Clock::duration delay{};
  {
    std::lock_guard lock(mutex);
    auto it = links.find(link);
    if (it == links.end()) return;
    central = it->second.central;
    device = it->second.device;
    delay = devices[device].latency.to_central + extra_delay;
  }
  to_pipe(central, device, delay, std::move(work));
}

void RadioCore::to_pipe(std::uint64_t central, std::uint64_t device, sync::Clock::duration delay,
                        QueueWork work) {
  sync::Clock::time_point at{};
  bool scheduled = false;
  {
    std::lock_guard lock(mutex);
    auto& pipe = pipes[{central, device}];
    const auto now = clock.now();
    at = std::max(now + delay, pipe.last);
    pipe.last = at;
    // Straight onto the queue unless it must wait, or wait behind a transfer that does.
    scheduled = at > now || pipe.in_flight > 0;
    if (scheduled) ++pipe.in_flight;
  }
  if (!scheduled) return deliver_to_queue(central, std::move(work));
  scheduler->post_at(at, device,
                     [weak = weak_from_this(), central, device, work = std::move(work)]() mutable {
                       auto core = weak.lock();
                       if (!core) return;
                       {
                         std::lock_guard lock(core->mutex);
                         auto it = core->pipes.find({central, device});
                         if (it != core->pipes.end() && it->second.in_flight > 0)
                           --it->second.in_flight;
                       }
                       core->deliver_to_queue(central, std::move(work));
                     });
}

void RadioCore::drop_link(LinkId link, std::optional<CBError> error, bool silent) {
  std::shared_ptr<SimPeripheralObject> object;
  std::uint64_t central = 0;
  std::uint64_t device = 0;
  bool reconnect = false;  // a connect asked for while a cancelled link was closing
  {
    std::lock_guard lock(mutex);
    auto it = links.find(link);
    if (it == links.end()) return;
    central = it->second.central;
    device = it->second.device;
    links.erase(it);
    auto c = centrals.find(central);
    if (c != centrals.end()) {
      object = object_locked(c->second, central, device);
      reconnect = c->second.pending_connects.contains(device);
    }
  }
  tell_disconnected(device, link);
  if (reconnect) queue_connect(central, device);
  if (!object) return;
  if (silent) return object->set_link_state(0, CBPeripheralState::Disconnected);
  to_pipe(central, device, {},
          [object, link, error](SimCentralManager& manager, CBCentralManagerDelegate* delegate) {
            if (!object->end_link(link)) return;
            if (delegate) delegate->did_disconnect_peripheral(manager, object, error);
          });
}

// `due` is the time the advertisement was meant for: the next one follows it by the interval
// however late this one ran, so a clock moved far at once catches up advertisement by
// advertisement.
void RadioCore::advertise(std::uint64_t device, sync::Clock::time_point due) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<SimPeripheralObject>>> heard;
  std::vector<std::uint64_t> connecting;
  AdvertisementData data;
  {
    std::lock_guard lock(mutex);
    auto d = devices.find(device);
    if (d == devices.end() || !d->second.advertisement) return;
    data = *d->second.advertisement;
    const auto next = due + d->second.interval;
    d->second.advertising_job =
        scheduler->post_at(next, device, [weak = weak_from_this(), device, next] {
          if (auto core = weak.lock()) core->advertise(device, next);
        });
    if (effective_state_locked() != CBManagerState::PoweredOn) return;
    for (auto& entry : centrals) {
      const auto& id = entry.first;
      auto& central = entry.second;
      if (central.pending_connects.contains(device)) connecting.push_back(id);
      if (!central.scanning) continue;
      if (central.scan_filter) {
        const auto& offered = data.service_uuids.value_or(std::vector<CBUUID>{});
        const bool wanted = std::any_of(offered.begin(), offered.end(), [&](const CBUUID& uuid) {
          return std::find(central.scan_filter->begin(), central.scan_filter->end(), uuid) !=
                 central.scan_filter->end();
        });
        if (!wanted) continue;
      }
      if (!central.seen.insert(device).second && !central.allow_duplicates) continue;
      heard.emplace_back(id, object_locked(central, id, device));
    }
  }
  for (auto& heard_by : heard) {
    const auto& central = heard_by.first;
    const auto& object = heard_by.second;
    deliver_to_queue(
        central, [object, data](SimCentralManager& manager, CBCentralManagerDelegate* delegate) {
          if (delegate) delegate->did_discover_peripheral(manager, object, data, -55);
        });
  }
  for (auto central : connecting)
    try_complete_connect(central, device);
}

}  // namespace kestrival::platform::corebluetooth::detail
