/*
 * Keeps the records of managers, devices and links in step with the simulated host, and gives
 * SimRadio its public operations on top of them. Where others must hear of a change, an operation
 * edits the maps under the core's mutex, collects what to tell in local vectors, unlocks, and only
 * then calls out. Devices hear of ended links through tell_disconnected, managers through tasks
 * posted with deliver_to_queue. The scheduler must be in place before any of this is used, which
 * is why create sets it before it hands out a SimRadio.
 */
#include "sim_radio/core.hpp"

#include <thread>

#include "dispatch_queue.hpp"

namespace kestrival::platform::corebluetooth::detail {
namespace {

const CBError kLinkLostWithAdapter{kPeerDisconnected, "The connection has timed out unexpectedly."};

// Copied out of the link records, which are erased before the device can be told.
struct EndedLink {
  LinkId link;
  std::uint64_t device;
};

// What one manager hears when the host's state changes.
struct StateChange {
  std::uint64_t central;
  std::vector<std::shared_ptr<SimPeripheralObject>> disconnected{};  // had a link
  std::vector<std::shared_ptr<SimPeripheralObject>> abandoned{};     // were connecting
};

}  // namespace

// Authorization wins over the adapter: Denied with a PoweredOn adapter gives Unauthorized. The
// stored adapter value is left alone, so granting access again brings it back. The caller holds
// the mutex, which is not recursive.
CBManagerState RadioCore::effective_state_locked() const {
  if (authorization == CBManagerAuthorization::Denied ||
      authorization == CBManagerAuthorization::Restricted) {
    return CBManagerState::Unauthorized;
  }
  return adapter;
}

// An empty optional leaves that setting as it is. Links, scans and waiting connects end on any
// change to an effective state other than PoweredOn, whichever setting caused it.
void RadioCore::set_host(std::optional<CBManagerState> adapter_state,
                         std::optional<CBManagerAuthorization> auth, PowerOffReport report) {
  std::vector<StateChange> changes;
  std::vector<EndedLink> ended;
  CBManagerState after{};
  {
    std::lock_guard lock(mutex);
    const auto before = effective_state_locked();
    if (adapter_state) adapter = *adapter_state;
    if (auth) authorization = *auth;
    after = effective_state_locked();
    // The effective states are compared, not the settings. Switching the adapter off while access
    // is Denied is stored, but both sides are Unauthorized, so nobody is told.
    if (before == after) return;
    // Each manager gets an entry, even one without links, because all of them must hear the new
    // state.
    for (auto& [id, central] : centrals) {
      StateChange change{.central = id};
      if (after != CBManagerState::PoweredOn) {
        central.scanning = false;
        for (auto device : central.pending_connects)
          change.abandoned.push_back(central.peripherals[device]);
        central.pending_connects.clear();
      }
      changes.push_back(std::move(change));
    }
    if (after != CBManagerState::PoweredOn) {
      for (auto& [link, record] : links) {
        ended.push_back({link, record.device});
        // A closing link can outlive its manager's record. No entry matches it then, so only its
        // device is told, and the lookup by key below cannot create an empty record.
        for (auto& change : changes) {
          if (change.central == record.central)
            change.disconnected.push_back(centrals[record.central].peripherals[record.device]);
        }
      }
      links.clear();
      pipes.clear();
    }
  }
  for (const auto& end : ended)
    tell_disconnected(end.device, end.link);
  for (auto& change : changes) {
    deliver_to_queue(change.central, [after, report, change](SimCentralManager& manager,
                                                             CBCentralManagerDelegate* delegate) {
      // The manager and its objects are updated before any delegate call, so a callback that looks
      // at them finds the new state. This also happens when the delegate is gone.
      manager.set_state(after);
      for (const auto& object : change.disconnected)
        object->set_link_state(0, CBPeripheralState::Disconnected);
      for (const auto& object : change.abandoned)
        object->set_link_state(0, CBPeripheralState::Disconnected);
      if (!delegate) return;
      delegate->central_manager_did_update_state(manager);
      // Disconnects follow the state update and only on request. Abandoned connects get no
      // callback in either case; their objects just become Disconnected.
      if (report != PowerOffReport::WithDisconnects) return;
      for (const auto& object : change.disconnected)
        delegate->did_disconnect_peripheral(manager, object, kLinkLostWithAdapter);
    });
  }
}

// The record holds the manager and the delegate weakly, so the caller's pointer keeps the manager
// alive. A null queue is replaced by a new one for this manager.
std::shared_ptr<CBCentralManager> RadioCore::add_central(
    std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
  if (!queue) queue = DispatchQueue::create("kestrival.sim.central");
  std::shared_ptr<SimCentralManager> manager;
  std::uint64_t id = 0;
  CBManagerState state{};
  {
    std::lock_guard lock(mutex);
    id = next_key++;
    manager = std::make_shared<SimCentralManager>(shared_from_this(), id);
    auto& record = centrals[id];
    record.manager = manager;
    record.delegate = std::move(delegate);
    record.queue = std::move(queue);
    // Read under the same lock that adds the record: an earlier set_host is already in this value,
    // and a later one finds the manager in the map.
    state = effective_state_locked();
  }
  // A host stuck in Unknown never tells a new manager anything.
  if (state != CBManagerState::Unknown) {
    deliver_to_queue(id, [state](SimCentralManager& m, CBCentralManagerDelegate* delegate) {
      m.set_state(state);
      if (delegate) delegate->central_manager_did_update_state(m);
    });
  }
  return manager;
}

void RadioCore::remove_central(std::uint64_t id) {
  CentralRecord record;  // destroyed after the lock is released (it may hold the last queue)
  std::vector<EndedLink> ended;
  {
    std::lock_guard lock(mutex);
    auto it = centrals.find(id);
    if (it == centrals.end()) return;
    record = std::move(it->second);
    centrals.erase(it);
    for (auto link = links.begin(); link != links.end();) {
      // Inside this loop, record is the link's record and hides the manager's record of the same
      // name.
      auto& [key, record] = *link;
      if (record.central != id) {
        ++link;
        continue;
      }
      // Requests already on their way still reach the device; the link goes after them.
      record.closing = record.to_device_in_flight > 0;
      // With 2 requests in flight the link stays in the map, marked closing, although its
      // manager's record is gone. With 0 it is erased here and its device is told below.
      if (record.closing) {
        ++link;
        continue;
      }
      // Must come before the erase, which ends the life of both key and record.
      ended.push_back({key, record.device});
      link = links.erase(link);
    }
    std::erase_if(pipes, [&](const auto& item) { return item.first.first == id; });
  }
  for (auto& [device, object] : record.peripherals)
    object->set_link_state(0, CBPeripheralState::Disconnected);
  for (const auto& end : ended)
    tell_disconnected(end.device, end.link);
}

std::shared_ptr<SimDevice> RadioCore::add_device(SimDeviceConfig config,
                                                 std::weak_ptr<SimGattServer> server) {
  std::lock_guard lock(mutex);
  const auto key = next_key++;
  // Copied before config is moved into the record.
  const auto identifier = config.identifier;
  auto& record = devices[key];
  record.config = std::move(config);
  record.server = std::move(server);
  return std::shared_ptr<SimDevice>(new SimDevice(weak_from_this(), key, identifier));
}

// The device's links vanish without a delegate callback or a word to its server; managers' objects
// only turn Disconnected. They stay in each manager's map.
void RadioCore::remove_device(std::uint64_t key) {
  // The device's jobs carry its key as their tag, so one call withdraws them all.
  scheduler->cancel_tag(key);
  std::vector<std::shared_ptr<SimPeripheralObject>> objects;
  {
    std::lock_guard lock(mutex);
    devices.erase(key);
    std::erase_if(links, [&](const auto& item) { return item.second.device == key; });
    std::erase_if(pipes, [&](const auto& item) { return item.first.second == key; });
    for (auto& [id, central] : centrals) {
      central.pending_connects.erase(key);
      auto it = central.peripherals.find(key);
      if (it != central.peripherals.end()) objects.push_back(it->second);
    }
  }
  for (auto& object : objects)
    object->set_link_state(0, CBPeripheralState::Disconnected);
  scheduler->cancel_tag(key);  // jobs posted meanwhile
}

bool RadioCore::idle() const {
  if (!scheduler->idle_now()) return false;
  // The queues are copied so that they are asked without the mutex held.
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  {
    std::lock_guard lock(mutex);
    for (const auto& [id, central] : centrals)
      queues.push_back(central.queue);
  }
  for (const auto& queue : queues) {
    // A queue of another type cannot be asked and counts as idle.
    auto serial = std::dynamic_pointer_cast<SerialQueue>(queue);
    if (serial && !serial->idle()) return false;
  }
  return true;
}

}  // namespace kestrival::platform::corebluetooth::detail

namespace kestrival::platform::corebluetooth {

using detail::RadioCore;

// --- SimRadio ---

Result<std::shared_ptr<SimRadio>, std::error_code> SimRadio::create(sync::Clock& clock) {
  auto core = std::make_shared<RadioCore>(clock);
  auto scheduler = detail::Scheduler::start(clock, "kestrival-radio");
  // On failure the half-built core is released and the caller gets the scheduler's error.
  if (!scheduler) return fail(scheduler.error());
  core->scheduler = std::move(*scheduler);
  return std::make_shared<SimRadio>(std::move(core));
}

SimRadio::~SimRadio() = default;

CBManagerAuthorization SimRadio::authorization() const {
  std::lock_guard lock(core_->mutex);
  return core_->authorization;
}

std::shared_ptr<CBCentralManager> SimRadio::create_central_manager(
    std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
  return core_->add_central(std::move(delegate), std::move(queue));
}

void SimRadio::set_authorization(CBManagerAuthorization authorization) {
  core_->set_host(std::nullopt, authorization, PowerOffReport::StateOnly);
}

void SimRadio::set_state(CBManagerState state, PowerOffReport report) {
  core_->set_host(state, std::nullopt, report);
}

// The stored adapter value, not what managers see: it can be PoweredOn while they are told
// Unauthorized.
CBManagerState SimRadio::adapter_state() const {
  std::lock_guard lock(core_->mutex);
  return core_->adapter;
}

std::shared_ptr<SimDevice> SimRadio::add_device(SimDeviceConfig config,
                                                std::weak_ptr<SimGattServer> server) {
  return core_->add_device(std::move(config), std::move(server));
}

// Counts closing links too, until their last request has arrived.
std::size_t SimRadio::link_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->links.size();
}

std::size_t SimRadio::scanning_count() const {
  std::lock_guard lock(core_->mutex);
  return static_cast<std::size_t>(std::count_if(core_->centrals.begin(), core_->centrals.end(),
                                                [](const auto& c) { return c.second.scanning; }));
}

std::size_t SimRadio::peripheral_state_reads() const {
  return core_->peripheral_state_reads.load();
}

sync::Clock& SimRadio::clock() const {
  return core_->clock;
}

// Measures the limit in real time, not on the radio's clock. A limit of zero gives false without a
// look.
bool SimRadio::wait_idle(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Two idle looks in a row: a queue task may be about to post to the radio and back.
  int idle_looks = 0;
  while (std::chrono::steady_clock::now() < until) {
    // A busy look starts the count again: idle, busy, idle, idle succeeds on the fourth look.
    idle_looks = core_->idle() ? idle_looks + 1 : 0;
    if (idle_looks >= 2) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace kestrival::platform::corebluetooth
