/*
 * Models the peripherals, services and characteristics of the simulated radio, and the manager
 * that forwards its calls to the shared radio core. Setters bring in new state, and a mutex in
 * each peripheral, service and characteristic guards what the getters copy out. Requests go the
 * other way: a peripheral locks its weak reference to the core and passes `request` a closure that
 * takes a LinkId and calls the matching core operation with it. Ownership runs from peripheral to
 * service to characteristic with only weak references back, and both caches are keyed by UUID, so
 * a rediscovered object keeps its identity.
 */
#include "sim_radio/objects.hpp"

#include "sim_radio/core.hpp"

namespace kestrival::platform::corebluetooth::detail {

// --- characteristic ---

std::optional<Bytes> SimCharacteristicObject::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

bool SimCharacteristicObject::is_notifying() const {
  std::lock_guard lock(mutex_);
  return notifying_;
}

// Needs no lock because `service_` is const. The reference is weak since the service owns its
// characteristics; a strong one would form a cycle. Null once the service object is gone.
std::shared_ptr<CBService> SimCharacteristicObject::service() const {
  return service_.lock();
}

void SimCharacteristicObject::set_value(Bytes value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

void SimCharacteristicObject::set_notifying(bool on) {
  std::lock_guard lock(mutex_);
  notifying_ = on;
}

// --- service ---

std::optional<std::vector<std::shared_ptr<CBCharacteristic>>> SimServiceObject::characteristics()
    const {
  std::lock_guard lock(mutex_);
  return list_;
}

void SimServiceObject::set_characteristics(const std::vector<SimCharacteristicSpec>& specs) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<CBCharacteristic>> list;
  for (const auto& spec : specs) {
    // `operator[]` inserts an empty pointer for a new UUID, which the next line fills. A known
    // UUID yields the old object with its value and notify state, so pointers held by clients stay
    // current. Two specs with one UUID put the same object in the list twice.
    auto& object = known_[spec.uuid];
    // `weak_from_this` works only while a shared_ptr owns this service; otherwise the
    // characteristic would start with an expired reference and its `service()` would return null.
    if (!object) object = std::make_shared<SimCharacteristicObject>(spec, weak_from_this());
    list.push_back(object);
  }
  list_ = std::move(list);
}

// Searches everything ever listed, not just the current list: after lists {A, B} and then {A}, B
// is still found here though `characteristics()` no longer shows it.
std::shared_ptr<SimCharacteristicObject> SimServiceObject::find(const CBUUID& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = known_.find(uuid);
  return it == known_.end() ? nullptr : it->second;
}

// --- peripheral ---

std::optional<std::string> SimPeripheralObject::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

CBPeripheralState SimPeripheralObject::state() const {
  // Counts each read in the core while the core exists. The temporary strong reference ends with
  // this statement, so it is released before `mutex_` is taken.
  if (auto core = core_.lock()) ++core->peripheral_state_reads;
  std::lock_guard lock(mutex_);
  return state_;
}

void SimPeripheralObject::set_delegate(std::weak_ptr<CBPeripheralDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CBPeripheralDelegate> SimPeripheralObject::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::optional<std::vector<std::shared_ptr<CBService>>> SimPeripheralObject::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

LinkId SimPeripheralObject::link() const {
  std::lock_guard lock(mutex_);
  return link_;
}

// Link and state change under one lock, so no reader can get in between the two writes. `known_`
// is left alone, which lets the same service objects return after a reconnect.
void SimPeripheralObject::set_link_state(LinkId link, CBPeripheralState state) {
  std::lock_guard lock(mutex_);
  link_ = link;
  state_ = state;
  // A new link or none: what was discovered on the old one is gone.
  if (state != CBPeripheralState::Connected) services_.reset();
}

bool SimPeripheralObject::end_link(LinkId link) {
  std::lock_guard lock(mutex_);
  // Guards against a late report: if the object already follows link 6, the end of link 5 changes
  // nothing and returns false.
  if (link_ != link) return false;
  link_ = 0;
  // With link 5 up and `set_connecting` called before its end is reported, `end_link(5)` clears
  // the link and the services but leaves the state Connecting for the pending attempt.
  if (state_ != CBPeripheralState::Connecting) state_ = CBPeripheralState::Disconnected;
  services_.reset();
  return true;
}

// Leaves `link_` untouched, because `end_link` must still match the old link when its end arrives.
void SimPeripheralObject::set_connecting() {
  std::lock_guard lock(mutex_);
  state_ = CBPeripheralState::Connecting;
}

void SimPeripheralObject::set_name(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

void SimPeripheralObject::set_services(const std::vector<SimServiceSpec>& specs) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<CBService>> list;
  for (const auto& spec : specs) {
    // Same reuse as for characteristics: a service seen before comes back with the characteristic
    // list it had, while a new one reports nullopt until `set_characteristics` runs.
    auto& object = known_[spec.uuid];
    if (!object) object = std::make_shared<SimServiceObject>(spec.uuid);
    list.push_back(object);
  }
  services_ = std::move(list);
}

std::shared_ptr<SimServiceObject> SimPeripheralObject::find_service(const CBUUID& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = known_.find(uuid);
  return it == known_.end() ? nullptr : it->second;
}

std::shared_ptr<SimCharacteristicObject> SimPeripheralObject::find_characteristic(
    const CBUUID& uuid) const {
  std::lock_guard lock(mutex_);
  // Takes each service's mutex while holding the peripheral's. Keep that order: a service that
  // called back into its peripheral under its own lock could deadlock. If several services have a
  // characteristic with this UUID, the first service in map order wins.
  for (const auto& [service_uuid, service] : known_) {
    if (auto found = service->find(uuid)) return found;
  }
  return nullptr;
}

namespace {

// Null for a null pointer and for any other implementation of CBCharacteristic; the request
// methods use it to drop such arguments silently.
std::shared_ptr<SimCharacteristicObject> sim_characteristic(
    const std::shared_ptr<CBCharacteristic>& characteristic) {
  return std::dynamic_pointer_cast<SimCharacteristicObject>(characteristic);
}

}  // namespace

void SimPeripheralObject::discover_services(std::optional<std::vector<CBUUID>> services) {
  auto core = core_.lock();
  if (!core) return;
  // The closure holds strong references to the core and this object, so both live until it is
  // destroyed. It moves `filter` out, hence `mutable`, and so is good for one call only.
  core->request(
      central_, device_,
      [core, self = shared_from_this(), filter = std::move(services)](LinkId link) mutable {
        core->discover_services(self, std::move(filter), link);
      });
}

void SimPeripheralObject::discover_characteristics(
    std::optional<std::vector<CBUUID>> characteristics, const std::shared_ptr<CBService>& service) {
  auto core = core_.lock();
  if (!core || !service) return;
  // Only the service's UUID is captured, read now, so the closure does not keep the caller's
  // service object alive.
  core->request(central_, device_,
                [core, self = shared_from_this(), uuid = service->uuid(),
                 filter = std::move(characteristics)](LinkId link) mutable {
                  core->discover_characteristics(self, uuid, std::move(filter), link);
                });
}

void SimPeripheralObject::read_value(const std::shared_ptr<CBCharacteristic>& characteristic) {
  auto core = core_.lock();
  if (!core || !sim_characteristic(characteristic)) return;
  core->request(central_, device_,
                [core, self = shared_from_this(), uuid = characteristic->uuid()](LinkId link) {
                  core->read(self, uuid, link);
                });
}

void SimPeripheralObject::write_value(Bytes data,
                                      const std::shared_ptr<CBCharacteristic>& characteristic,
                                      CBCharacteristicWriteType type) {
  auto core = core_.lock();
  if (!core || !sim_characteristic(characteristic)) return;
  const bool with_response = type == CBCharacteristicWriteType::WithResponse;
  core->request(central_, device_,
                [core, self = shared_from_this(), uuid = characteristic->uuid(),
                 data = std::move(data), with_response](LinkId link) mutable {
                  core->write(self, uuid, std::move(data), with_response, link);
                });
}

void SimPeripheralObject::set_notify_value(
    bool enabled, const std::shared_ptr<CBCharacteristic>& characteristic) {
  auto core = core_.lock();
  if (!core || !sim_characteristic(characteristic)) return;
  core->request(central_, device_,
                [core, self = shared_from_this(), uuid = characteristic->uuid(),
                 enabled](LinkId link) { core->subscribe(self, uuid, enabled, link); });
}

// --- manager ---

SimCentralManager::~SimCentralManager() {
  // The core is shared and may outlive this manager, so the manager's entry has to be taken out
  // explicitly.
  core_->remove_central(id_);
}

// Peripheral objects belong to one manager. One with another central number, a foreign type or
// null gives null, and connecting or cancelling it then does nothing.
std::shared_ptr<SimPeripheralObject> SimCentralManager::own(
    const std::shared_ptr<CBPeripheral>& peripheral) const {
  auto object = std::dynamic_pointer_cast<SimPeripheralObject>(peripheral);
  return object && object->central() == id_ ? object : nullptr;
}

void SimCentralManager::scan_for_peripherals(std::optional<std::vector<CBUUID>> services,
                                             ScanOptions options) {
  core_->scan(id_, std::move(services), options.allow_duplicates);
}

void SimCentralManager::stop_scan() {
  core_->stop_scan(id_);
}

bool SimCentralManager::is_scanning() const {
  // Reads the core's table directly, so it must hold the core's mutex. A manager with no entry
  // there counts as not scanning.
  std::lock_guard lock(core_->mutex);
  auto it = core_->centrals.find(id_);
  return it != core_->centrals.end() && it->second.scanning;
}

void SimCentralManager::connect_peripheral(const std::shared_ptr<CBPeripheral>& peripheral) {
  if (auto object = own(peripheral)) core_->connect(id_, object->device());
}

void SimCentralManager::cancel_peripheral_connection(
    const std::shared_ptr<CBPeripheral>& peripheral) {
  if (auto object = own(peripheral)) core_->cancel(id_, object->device());
}

std::vector<std::shared_ptr<CBPeripheral>> SimCentralManager::retrieve_peripherals_with_identifiers(
    const std::vector<PeripheralIdentifier>& identifiers) {
  return core_->retrieve_known(id_, identifiers);
}

std::vector<std::shared_ptr<CBPeripheral>>
SimCentralManager::retrieve_connected_peripherals_with_services(
    const std::vector<CBUUID>& services) {
  return core_->retrieve_connected(id_, services);
}

}  // namespace kestrival::platform::corebluetooth::detail
