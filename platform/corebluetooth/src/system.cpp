/*
 * Keeps the process-wide Bluetooth system and routes manager creation and authorization queries to
 * it. With none installed, creation falls back to a manager that announces Unsupported through its
 * queue and finds no peripherals. The slot's mutex covers only the pointer exchange or copy, so
 * calls into the system run outside it.
 */
#include <atomic>
#include <mutex>

#include "kestrival/platform/corebluetooth.hpp"

namespace kestrival::platform::corebluetooth {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<BluetoothSystem> system;
};

Slot& slot() {
  static Slot* const instance = new Slot;  // never destroyed: detached threads may still ask
  return *instance;
}

// The manager of a host without Bluetooth LE: it reports Unsupported and does nothing else.
class UnsupportedManager final : public CBCentralManager,
                                 public std::enable_shared_from_this<UnsupportedManager> {
 public:
  UnsupportedManager(std::weak_ptr<CBCentralManagerDelegate> delegate,
                     std::shared_ptr<DispatchQueue> queue)
      : delegate_(std::move(delegate)), queue_(std::move(queue)) {}

  // Separate from the constructor because `weak_from_this` is empty until a shared_ptr owns the
  // object. The weak capture lets a manager dropped before its turn go away without a callback.
  void announce() {
    if (!queue_) return;
    queue_->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      // Stored before the delegate is told, so a delegate that reads `state()` in the callback
      // sees Unsupported, not Unknown.
      self->state_.store(CBManagerState::Unsupported);
      if (auto delegate = self->delegate_.lock()) delegate->central_manager_did_update_state(*self);
    });
  }

  CBManagerState state() const override { return state_.load(); }
  void scan_for_peripherals(std::optional<std::vector<CBUUID>>, ScanOptions) override {}
  void stop_scan() override {}
  bool is_scanning() const override { return false; }
  void connect_peripheral(const std::shared_ptr<CBPeripheral>&) override {}
  void cancel_peripheral_connection(const std::shared_ptr<CBPeripheral>&) override {}
  std::vector<std::shared_ptr<CBPeripheral>> retrieve_peripherals_with_identifiers(
      const std::vector<PeripheralIdentifier>&) override {
    return {};
  }
  std::vector<std::shared_ptr<CBPeripheral>> retrieve_connected_peripherals_with_services(
      const std::vector<CBUUID>&) override {
    return {};
  }

 private:
  std::weak_ptr<CBCentralManagerDelegate> delegate_;
  std::shared_ptr<DispatchQueue> queue_;
  std::atomic<CBManagerState> state_{CBManagerState::Unknown};
};

}  // namespace

std::shared_ptr<BluetoothSystem> install_bluetooth_system(std::shared_ptr<BluetoothSystem> system) {
  std::lock_guard lock(slot().mutex);
  // After the swap `system` holds the previous installation, which goes back to the caller instead
  // of being destroyed under the lock. Passing null uninstalls.
  std::swap(slot().system, system);
  return system;
}

std::shared_ptr<BluetoothSystem> installed_bluetooth_system() {
  std::lock_guard lock(slot().mutex);
  return slot().system;
}

CBManagerAuthorization CBManager::authorization() {
  auto system = installed_bluetooth_system();
  return system ? system->authorization() : CBManagerAuthorization::AllowedAlways;
}

std::shared_ptr<CBCentralManager> CBCentralManager::create(
    std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
  if (auto system = installed_bluetooth_system())
    return system->create_central_manager(std::move(delegate), std::move(queue));
  // Only the fallback creates a queue here; an installed system receives the caller's queue as
  // given, even null.
  if (!queue) queue = DispatchQueue::create("kestrival.central");
  auto manager = std::make_shared<UnsupportedManager>(std::move(delegate), std::move(queue));
  manager->announce();
  return manager;
}

}  // namespace kestrival::platform::corebluetooth
