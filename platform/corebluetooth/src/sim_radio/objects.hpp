// The objects a central manager of the simulated radio hands out. Their properties are guarded:
// they are written on the manager's queue (or the radio thread) and read anywhere.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"

namespace kestrival::platform::corebluetooth::detail {

struct RadioCore;
class SimServiceObject;

class SimCharacteristicObject final : public CBCharacteristic {
 public:
  SimCharacteristicObject(const SimCharacteristicSpec& spec,
                          std::weak_ptr<SimServiceObject> service)
      : uuid_(spec.uuid), properties_(spec.properties), service_(std::move(service)) {}

  CBUUID uuid() const override { return uuid_; }
  CBCharacteristicProperties properties() const override { return properties_; }
  std::optional<Bytes> value() const override;
  bool is_notifying() const override;
  std::shared_ptr<CBService> service() const override;

  void set_value(Bytes value);
  void set_notifying(bool on);

 private:
  const CBUUID uuid_;
  const CBCharacteristicProperties properties_;
  const std::weak_ptr<SimServiceObject> service_;
  mutable std::mutex mutex_;
  std::optional<Bytes> value_;
  bool notifying_ = false;
};

class SimServiceObject final : public CBService,
                               public std::enable_shared_from_this<SimServiceObject> {
 public:
  explicit SimServiceObject(const CBUUID& uuid) : uuid_(uuid) {}

  CBUUID uuid() const override { return uuid_; }
  std::optional<std::vector<std::shared_ptr<CBCharacteristic>>> characteristics() const override;

  // Replaces the list by `specs`, keeping the object of a characteristic seen before.
  void set_characteristics(const std::vector<SimCharacteristicSpec>& specs);
  std::shared_ptr<SimCharacteristicObject> find(const CBUUID& uuid) const;

 private:
  const CBUUID uuid_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::shared_ptr<CBCharacteristic>>> list_;
  std::map<CBUUID, std::shared_ptr<SimCharacteristicObject>> known_;
};

class SimPeripheralObject final : public CBPeripheral,
                                  public std::enable_shared_from_this<SimPeripheralObject> {
 public:
  SimPeripheralObject(std::weak_ptr<RadioCore> core, std::uint64_t central, std::uint64_t device,
                      PeripheralIdentifier id)
      : core_(std::move(core)), central_(central), device_(device), id_(id) {}

  PeripheralIdentifier identifier() const override { return id_; }
  std::optional<std::string> name() const override;
  CBPeripheralState state() const override;
  void set_delegate(std::weak_ptr<CBPeripheralDelegate> delegate) override;
  std::shared_ptr<CBPeripheralDelegate> delegate() const override;
  std::optional<std::vector<std::shared_ptr<CBService>>> services() const override;

  void discover_services(std::optional<std::vector<CBUUID>> services) override;
  void discover_characteristics(std::optional<std::vector<CBUUID>> characteristics,
                                const std::shared_ptr<CBService>& service) override;
  void read_value(const std::shared_ptr<CBCharacteristic>& characteristic) override;
  void write_value(Bytes data, const std::shared_ptr<CBCharacteristic>& characteristic,
                   CBCharacteristicWriteType type) override;
  void set_notify_value(bool enabled,
                        const std::shared_ptr<CBCharacteristic>& characteristic) override;

  std::uint64_t central() const { return central_; }
  std::uint64_t device() const { return device_; }

  // The link the object's state follows (0: none). Set with the state on the manager's queue.
  LinkId link() const;
  void set_link_state(LinkId link, CBPeripheralState state);
  // The link `link` has ended: false when the object follows another one by now. A connection
  // requested meanwhile stays Connecting.
  bool end_link(LinkId link);
  // A connection was requested; the current link, if any, stays until its end is reported.
  void set_connecting();
  void set_name(std::optional<std::string> name);
  // Replaces the services by `specs` (their characteristics undiscovered on new objects).
  void set_services(const std::vector<SimServiceSpec>& specs);
  std::shared_ptr<SimServiceObject> find_service(const CBUUID& uuid) const;
  std::shared_ptr<SimCharacteristicObject> find_characteristic(const CBUUID& uuid) const;

 private:
  const std::weak_ptr<RadioCore> core_;
  const std::uint64_t central_;
  const std::uint64_t device_;
  const PeripheralIdentifier id_;
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
  CBPeripheralState state_ = CBPeripheralState::Disconnected;
  LinkId link_ = 0;
  std::weak_ptr<CBPeripheralDelegate> delegate_;
  std::optional<std::vector<std::shared_ptr<CBService>>> services_;
  std::map<CBUUID, std::shared_ptr<SimServiceObject>> known_;
};

class SimCentralManager final : public CBCentralManager,
                                public std::enable_shared_from_this<SimCentralManager> {
 public:
  SimCentralManager(std::shared_ptr<RadioCore> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}
  ~SimCentralManager() override;

  CBManagerState state() const override { return state_.load(); }
  void scan_for_peripherals(std::optional<std::vector<CBUUID>> services,
                            ScanOptions options) override;
  void stop_scan() override;
  bool is_scanning() const override;
  void connect_peripheral(const std::shared_ptr<CBPeripheral>& peripheral) override;
  void cancel_peripheral_connection(const std::shared_ptr<CBPeripheral>& peripheral) override;
  std::vector<std::shared_ptr<CBPeripheral>> retrieve_peripherals_with_identifiers(
      const std::vector<PeripheralIdentifier>& identifiers) override;
  std::vector<std::shared_ptr<CBPeripheral>> retrieve_connected_peripherals_with_services(
      const std::vector<CBUUID>& services) override;

  void set_state(CBManagerState state) { state_.store(state); }

 private:
  // The peripheral object of this manager behind `peripheral`, or null.
  std::shared_ptr<SimPeripheralObject> own(const std::shared_ptr<CBPeripheral>& peripheral) const;

  const std::shared_ptr<RadioCore> core_;
  const std::uint64_t id_;
  std::atomic<CBManagerState> state_{CBManagerState::Unknown};
};

}  // namespace kestrival::platform::corebluetooth::detail
