// The Bluetooth LE central port: a small API of our own in the shape of a callback-driven central
// stack (a central manager, peripherals, services, characteristics, attribute UUIDs, delegates
// called on a serial queue). It names no platform type; the backend behind it is a
// BluetoothSystem (the host: adapter, permission, the radio environment), installed for the
// process and reached implicitly by CBCentralManager::create. The simulated radio
// (corebluetooth/sim_radio.hpp) is the backend this tree has.
//
// Objects are shared (std::shared_ptr stands for retain/release). Managers and peripherals hold
// their delegates weakly: a callback for a delegate that is gone goes nowhere. Every delegate
// callback of one manager (its own and its peripherals') runs on the DispatchQueue given at its
// creation, one at a time and in order, on that queue's thread. Object properties (state, name,
// services, characteristics, value) are written on that queue or the backend's thread and may
// be read from any thread. The operations (scan, connect, discover, read, write...) may be
// called from any thread; they never block and report through the delegates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/sync/unique_function.hpp"

namespace kestrival::platform::corebluetooth {

using Bytes = std::vector<std::uint8_t>;

// --- Enumerations, with the host's numeric values ------------------------------------------------

// The permission of this application to use Bluetooth (a property of the whole process).
enum class CBManagerAuthorization : std::int64_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AllowedAlways = 3,
};

// A central manager's view of the adapter; a signed machine word that may hold other values.
enum class CBManagerState : std::int64_t {
  Unknown = 0,
  Resetting = 1,
  Unsupported = 2,
  Unauthorized = 3,
  PoweredOff = 4,
  PoweredOn = 5,
};

enum class CBPeripheralState : std::int64_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
};

enum class CBCharacteristicWriteType : std::int64_t {
  WithResponse = 0,
  WithoutResponse = 1,
};

// Characteristic property bits, as the attribute protocol defines them.
enum class CBCharacteristicProperties : std::uint32_t {
  Read = 0x02,
  WriteWithoutResponse = 0x04,
  Write = 0x08,
  Notify = 0x10,
  Indicate = 0x20,
};

constexpr CBCharacteristicProperties operator|(CBCharacteristicProperties a,
                                               CBCharacteristicProperties b) {
  return static_cast<CBCharacteristicProperties>(static_cast<std::uint32_t>(a) |
                                                 static_cast<std::uint32_t>(b));
}
constexpr bool has(CBCharacteristicProperties set, CBCharacteristicProperties bit) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(bit)) != 0;
}

// --- Values -------------------------------------------------------------------------------------

// An attribute UUID. Short forms are 16- or 32-bit numbers on the Bluetooth base UUID
// 0000xxxx-0000-1000-8000-00805F9B34FB; a 128-bit UUID on that base is the same value as its
// short form. Compared by value.
class CBUUID {
 public:
  // Accepts 4 hex digits (16-bit), 8 hex digits (32-bit) and the 36-character hyphenated form,
  // in either letter case; none for anything else.
  [[nodiscard]] static std::optional<CBUUID> with_string(std::string_view text);
  static CBUUID from_u16(std::uint16_t assigned_number);
  static CBUUID from_bytes(const std::array<std::uint8_t, 16>& bytes) { return CBUUID(bytes); }

  // "180F" for a 16-bit value on the base UUID, "0000FEF3"-style 8 characters for a 32-bit one,
  // otherwise the 36-character hyphenated form; always upper case.
  std::string uuid_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const CBUUID&, const CBUUID&) = default;
  friend auto operator<=>(const CBUUID&, const CBUUID&) = default;

 private:
  explicit CBUUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_{};
};

// A peripheral's identifier on this host (stable per device, also across its reboots).
class PeripheralIdentifier {
 public:
  PeripheralIdentifier() = default;  // the nil UUID
  // The 36-character hyphenated form, either letter case; none for anything else.
  [[nodiscard]] static std::optional<PeripheralIdentifier> with_string(std::string_view text);
  static PeripheralIdentifier from_bytes(const std::array<std::uint8_t, 16>& bytes) {
    return PeripheralIdentifier(bytes);
  }

  // 36 upper-case characters, hyphenated 8-4-4-4-12.
  std::string uuid_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const PeripheralIdentifier&, const PeripheralIdentifier&) = default;
  friend auto operator<=>(const PeripheralIdentifier&, const PeripheralIdentifier&) = default;

 private:
  explicit PeripheralIdentifier(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_{};
};

// An error reported with a callback.
struct CBError {
  std::int64_t code = 0;
  std::string description;  // the localized, human-readable text

  const std::string& localized_description() const { return description; }
  friend bool operator==(const CBError&, const CBError&) = default;
};

// What one advertisement carried; an absent field is a key the advertisement did not hold.
struct AdvertisementData {
  std::optional<std::string> local_name;
  std::optional<std::vector<CBUUID>> service_uuids;
  friend bool operator==(const AdvertisementData&, const AdvertisementData&) = default;
};

struct ScanOptions {
  // Report every advertisement, not only the first one of each peripheral per scan.
  bool allow_duplicates = false;
};

// --- The serial queue ---------------------------------------------------------------------------

// A serial queue: tasks run one at a time, in the order queued, on the queue's own thread
// (named by the label, cut to 15 bytes). The thread ends when the last reference goes; tasks
// still queued then are dropped without running. async() may be called from any thread.
class DispatchQueue {
 public:
  // Fails (none) only when the thread cannot be started.
  [[nodiscard]] static std::shared_ptr<DispatchQueue> create(std::string label);
  virtual ~DispatchQueue() = default;

  virtual const std::string& label() const = 0;
  // False when the queue is shutting down (the task is dropped).
  virtual bool async(sync::UniqueFunction<void()> task) = 0;
  // True while called from one of this queue's tasks.
  virtual bool is_current() const = 0;
};

// --- Objects ------------------------------------------------------------------------------------

class CBPeripheral;
class CBService;

class CBCharacteristic {
 public:
  virtual ~CBCharacteristic() = default;
  virtual CBUUID uuid() const = 0;
  virtual CBCharacteristicProperties properties() const = 0;
  // None until a value was read or notified. Written on the manager's queue right before each
  // value callback, so a callback that copies it sees exactly its own value.
  virtual std::optional<Bytes> value() const = 0;
  virtual bool is_notifying() const = 0;
  virtual std::shared_ptr<CBService> service() const = 0;  // none once the service is gone
};

class CBService {
 public:
  virtual ~CBService() = default;
  virtual CBUUID uuid() const = 0;
  // None until the service's characteristics were discovered.
  virtual std::optional<std::vector<std::shared_ptr<CBCharacteristic>>> characteristics() const = 0;
};

class CBPeripheralDelegate {
 public:
  virtual ~CBPeripheralDelegate() = default;
  virtual void did_discover_services(CBPeripheral&, const std::optional<CBError>&) {}
  virtual void did_discover_characteristics_for_service(CBPeripheral&,
                                                        const std::shared_ptr<CBService>&,
                                                        const std::optional<CBError>&) {}
  // Read responses and notifications alike.
  virtual void did_update_value_for_characteristic(CBPeripheral&,
                                                   const std::shared_ptr<CBCharacteristic>&,
                                                   const std::optional<CBError>&) {}
  virtual void did_update_notification_state_for_characteristic(
      CBPeripheral&, const std::shared_ptr<CBCharacteristic>&, const std::optional<CBError>&) {}
  // Writes with response only.
  virtual void did_write_value_for_characteristic(CBPeripheral&,
                                                  const std::shared_ptr<CBCharacteristic>&,
                                                  const std::optional<CBError>&) {}
};

// A remote peripheral as one manager sees it: the same object for a device within one manager,
// a different object in another manager.
class CBPeripheral {
 public:
  virtual ~CBPeripheral() = default;

  virtual PeripheralIdentifier identifier() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual CBPeripheralState state() const = 0;

  // Held weakly.
  virtual void set_delegate(std::weak_ptr<CBPeripheralDelegate> delegate) = 0;
  virtual std::shared_ptr<CBPeripheralDelegate> delegate() const = 0;

  // None until services were discovered; then the services the last discovery found.
  virtual std::optional<std::vector<std::shared_ptr<CBService>>> services() const = 0;

  // None: every service. Reports did_discover_services (an empty list when none matched).
  virtual void discover_services(std::optional<std::vector<CBUUID>> services) = 0;
  // None: every characteristic. Reports did_discover_characteristics_for_service.
  virtual void discover_characteristics(std::optional<std::vector<CBUUID>> characteristics,
                                        const std::shared_ptr<CBService>& service) = 0;
  // Reports did_update_value_for_characteristic.
  virtual void read_value(const std::shared_ptr<CBCharacteristic>& characteristic) = 0;
  // With response: reports did_write_value_for_characteristic; without: no callback.
  virtual void write_value(Bytes data, const std::shared_ptr<CBCharacteristic>& characteristic,
                           CBCharacteristicWriteType type) = 0;
  // Reports did_update_notification_state_for_characteristic; while on, every notification
  // of the characteristic reports did_update_value_for_characteristic.
  virtual void set_notify_value(bool enabled,
                                const std::shared_ptr<CBCharacteristic>& characteristic) = 0;
};

class CBCentralManager;

class CBCentralManagerDelegate {
 public:
  virtual ~CBCentralManagerDelegate() = default;
  virtual void central_manager_did_update_state(CBCentralManager& central) = 0;
  virtual void did_discover_peripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                       const AdvertisementData&, int /*rssi*/) {}
  virtual void did_connect_peripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&) {}
  virtual void did_fail_to_connect_peripheral(CBCentralManager&,
                                              const std::shared_ptr<CBPeripheral>&,
                                              const std::optional<CBError>&) {}
  // Link loss, a device reset and the manager's own cancel (then without error).
  virtual void did_disconnect_peripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                         const std::optional<CBError>&) {}
};

class CBCentralManager {
 public:
  // A manager of the installed BluetoothSystem (see below) calling `delegate` (held weakly) on
  // `queue` (null: a queue of its own). Its state reads Unknown at first; the first state
  // callback follows on the queue.
  [[nodiscard]] static std::shared_ptr<CBCentralManager> create(
      std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue);

  // Releasing the manager stops its scan and cancels its connections (without callbacks).
  virtual ~CBCentralManager() = default;

  virtual CBManagerState state() const = 0;

  // None: no service filter.
  virtual void scan_for_peripherals(std::optional<std::vector<CBUUID>> services,
                                    ScanOptions options) = 0;
  virtual void stop_scan() = 0;
  virtual bool is_scanning() const = 0;

  // No time limit: stays pending until the peripheral can be reached; reports
  // did_connect_peripheral or did_fail_to_connect_peripheral.
  virtual void connect_peripheral(const std::shared_ptr<CBPeripheral>& peripheral) = 0;
  // Reports did_disconnect_peripheral without error when the peripheral was connected or
  // connecting.
  virtual void cancel_peripheral_connection(const std::shared_ptr<CBPeripheral>& peripheral) = 0;

  // Peripherals known to the host among `identifiers`, whatever their presence.
  virtual std::vector<std::shared_ptr<CBPeripheral>> retrieve_peripherals_with_identifiers(
      const std::vector<PeripheralIdentifier>& identifiers) = 0;
  // Peripherals connected to the host (by any application or the system itself) that expose
  // one of `services`.
  virtual std::vector<std::shared_ptr<CBPeripheral>> retrieve_connected_peripherals_with_services(
      const std::vector<CBUUID>& services) = 0;
};

// The process's authorization, read from the installed BluetoothSystem.
struct CBManager {
  static CBManagerAuthorization authorization();
};

// --- The host -----------------------------------------------------------------------------------

// The host behind the port. One is installed for the process at a time; without one the host
// has no Bluetooth LE (authorization AllowedAlways, every manager's state Unsupported).
class BluetoothSystem {
 public:
  virtual ~BluetoothSystem() = default;
  virtual CBManagerAuthorization authorization() const = 0;
  virtual std::shared_ptr<CBCentralManager> create_central_manager(
      std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) = 0;
};

// Installs `system` (may be null) for the process; returns the one it replaces. Any thread.
std::shared_ptr<BluetoothSystem> install_bluetooth_system(std::shared_ptr<BluetoothSystem> system);
std::shared_ptr<BluetoothSystem> installed_bluetooth_system();

// Installs a system for a scope and puts the previous one back when it goes.
class ScopedBluetoothSystem {
 public:
  explicit ScopedBluetoothSystem(std::shared_ptr<BluetoothSystem> system)
      : previous_(install_bluetooth_system(std::move(system))) {}
  ~ScopedBluetoothSystem() { install_bluetooth_system(std::move(previous_)); }
  ScopedBluetoothSystem(const ScopedBluetoothSystem&) = delete;
  ScopedBluetoothSystem& operator=(const ScopedBluetoothSystem&) = delete;

 private:
  std::shared_ptr<BluetoothSystem> previous_;
};

}  // namespace kestrival::platform::corebluetooth

template <>
struct std::hash<kestrival::platform::corebluetooth::CBUUID> {
  std::size_t operator()(const kestrival::platform::corebluetooth::CBUUID& uuid) const noexcept;
};
