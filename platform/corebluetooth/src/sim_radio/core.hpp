// The simulated radio's state and its operations. One mutex guards the records; it is never
// held while a server, a delegate or a queue task runs. Server callbacks run on the radio thread
// (the scheduler), delegate callbacks on each manager's queue.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "sim_radio/objects.hpp"
#include "sim_radio/scheduler.hpp"

namespace kestrival::platform::corebluetooth::detail {

struct CentralRecord {
  std::weak_ptr<SimCentralManager> manager;
  std::weak_ptr<CBCentralManagerDelegate> delegate;
  std::shared_ptr<DispatchQueue> queue;
  bool scanning = false;
  std::optional<std::vector<CBUUID>> scan_filter;
  bool allow_duplicates = false;
  std::set<std::uint64_t> seen;  // devices reported in this scan
  std::map<std::uint64_t, std::shared_ptr<SimPeripheralObject>> peripherals;
  std::set<std::uint64_t> pending_connects;
};

struct DeviceRecord {
  SimDeviceConfig config;
  std::weak_ptr<SimGattServer> server;
  SimLinkLatency latency;
  std::optional<CBError> connect_error;
  std::optional<AdvertisementData> advertisement;
  sync::Clock::duration interval{};
  std::uint64_t advertising_job = 0;
  // Links ended whose end the device has not been told yet: no new link completes before, so
  // the device never sees a link begin ahead of the end of the one before it.
  std::size_t ends_untold = 0;
};

struct LinkRecord {
  std::uint64_t central = 0;
  std::uint64_t device = 0;
  std::set<CBUUID> subscribed;
  sync::Clock::time_point last_to_central{};
  sync::Clock::time_point last_to_device{};
  // Requests on their way to the device: a cancel lets them arrive before the link goes.
  std::size_t to_device_in_flight = 0;
  bool closing = false;  // cancelled by the manager, dropped once nothing is in flight
};

// A request's work on the device side, run on the radio thread with the link it came on.
using DeviceWork = sync::UniqueFunction<void(LinkId)>;
// Work on a manager's queue, given the manager and its delegate (null when gone).
using QueueWork = sync::UniqueFunction<void(SimCentralManager&, CBCentralManagerDelegate*)>;

// The transfers from a device to one manager, kept in order across links and delays.
struct Pipe {
  sync::Clock::time_point last{};
  std::size_t in_flight = 0;  // scheduled, not yet on the queue
};

struct RadioCore : std::enable_shared_from_this<RadioCore> {
  explicit RadioCore(sync::Clock& c) : clock(c) {}

  sync::Clock& clock;
  std::unique_ptr<Scheduler> scheduler;  // set right after construction

  mutable std::mutex mutex;
  CBManagerAuthorization authorization = CBManagerAuthorization::AllowedAlways;
  CBManagerState adapter = CBManagerState::PoweredOn;
  std::uint64_t next_key = 1;
  std::map<std::uint64_t, CentralRecord> centrals;
  std::map<std::uint64_t, DeviceRecord> devices;
  std::map<LinkId, LinkRecord> links;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Pipe> pipes;  // (central, device)
  std::atomic<std::size_t> peripheral_state_reads{0};

  // --- host (core.cpp) ---
  CBManagerState effective_state_locked() const;
  void set_host(std::optional<CBManagerState> adapter_state,
                std::optional<CBManagerAuthorization> auth, PowerOffReport report);
  std::shared_ptr<CBCentralManager> add_central(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                std::shared_ptr<DispatchQueue> queue);
  void remove_central(std::uint64_t id);
  std::shared_ptr<SimDevice> add_device(SimDeviceConfig config,
                                        std::weak_ptr<SimGattServer> server);
  void remove_device(std::uint64_t key);
  bool idle() const;

  // --- the manager's side (central.cpp) ---
  std::shared_ptr<SimPeripheralObject> object_locked(CentralRecord& central,
                                                     std::uint64_t central_id,
                                                     std::uint64_t device);
  void scan(std::uint64_t central, std::optional<std::vector<CBUUID>> filter, bool duplicates);
  void stop_scan(std::uint64_t central);
  void connect(std::uint64_t central, std::uint64_t device);
  void try_complete_connect(std::uint64_t central, std::uint64_t device);
  // try_complete_connect as a radio job of the device's, after those queued already.
  void queue_connect(std::uint64_t central, std::uint64_t device);
  void cancel(std::uint64_t central, std::uint64_t device);
  std::vector<std::shared_ptr<CBPeripheral>> retrieve_known(
      std::uint64_t central, const std::vector<PeripheralIdentifier>& ids);
  std::vector<std::shared_ptr<CBPeripheral>> retrieve_connected(
      std::uint64_t central, const std::vector<CBUUID>& services);

  // --- the air (air.cpp) ---
  // Runs `work` on the radio thread after what is due now, in call order.
  void on_radio(std::uint64_t tag, sync::UniqueFunction<void(RadioCore&)> work);
  // Sends a request of `central`'s link to `device` after the link's latency; dropped when
  // there is no such link.
  void request(std::uint64_t central, std::uint64_t device, DeviceWork work);
  // Queues `work` on the link's manager after the link's latency (plus `extra_delay`), behind
  // earlier transfers from the device to that manager.
  void to_central(LinkId link, sync::Clock::duration extra_delay, QueueWork work);
  void to_pipe(std::uint64_t central, std::uint64_t device, sync::Clock::duration delay,
               QueueWork work);
  void deliver_response(std::shared_ptr<SimPeripheralObject> object, const CBUUID& uuid,
                        LinkId link, SimResponse response, bool is_write);
  // Tells the device's server that `link` ended, on the radio thread, unless the device has
  // been removed by then.
  void tell_disconnected(std::uint64_t device, LinkId link);
  // Removes a link; the manager hears did_disconnect_peripheral with `error` unless `silent`.
  void drop_link(LinkId link, std::optional<CBError> error, bool silent);
  void advertise(std::uint64_t device, sync::Clock::time_point due);
  void deliver_to_queue(std::uint64_t central, QueueWork work);
  std::optional<LinkId> link_of_locked(std::uint64_t central, std::uint64_t device) const;
  // The link that takes new requests: a cancelled one still delivering its requests does not.
  std::optional<LinkId> open_link_locked(std::uint64_t central, std::uint64_t device) const;

  // --- GATT (gatt.cpp); called on the radio thread ---
  void discover_services(std::shared_ptr<SimPeripheralObject> object,
                         std::optional<std::vector<CBUUID>> filter, LinkId link);
  void discover_characteristics(std::shared_ptr<SimPeripheralObject> object, CBUUID service,
                                std::optional<std::vector<CBUUID>> filter, LinkId link);
  void read(std::shared_ptr<SimPeripheralObject> object, CBUUID characteristic, LinkId link);
  void write(std::shared_ptr<SimPeripheralObject> object, CBUUID characteristic, Bytes data,
             bool with_response, LinkId link);
  void subscribe(std::shared_ptr<SimPeripheralObject> object, CBUUID characteristic, bool enabled,
                 LinkId link);
  void notify(std::uint64_t device, std::optional<LinkId> only, const CBUUID& characteristic,
              const Bytes& value);
  std::optional<SimCharacteristicSpec> characteristic_spec_locked(std::uint64_t device,
                                                                  const CBUUID& uuid) const;
};

}  // namespace kestrival::platform::corebluetooth::detail
