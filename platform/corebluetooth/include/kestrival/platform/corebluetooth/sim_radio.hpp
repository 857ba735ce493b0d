// The simulated radio: a BluetoothSystem whose air is a thread of its own. It hosts simulated
// devices (a GATT database, a server that answers requests, advertising, links to any number of
// central managers at once, each link with its own subscription state), the host's adapter
// (power and state changes, the application's authorization), the set of devices known
// (paired) to the host and the host's own links to devices (the system-level HID link).
//
// It carries bytes only: what a device answers is its server's business. All time is read from
// the Clock given at creation (a ManualClock in tests): advertising intervals, link latencies
// and the devices' own timers run on it. The radio thread waits on that clock while anything is
// scheduled (it then counts as one waiter of a ManualClock).
//
// Threads: every server callback and every scheduled or posted job of the devices runs on the
// radio thread, one at a time, so a device is single-threaded like its firmware. Delegate
// callbacks run on each manager's queue. The control members below may be called from any
// thread. The radio thread ends when the radio goes (the last reference, held by the installed
// slot, managers and peripheral objects).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/platform/corebluetooth.hpp"

namespace kestrival::platform::corebluetooth {

// Errors the simulated stack reports itself (the attribute protocol's codes).
inline constexpr std::int64_t kAttReadNotPermitted = 2;
inline constexpr std::int64_t kAttWriteNotPermitted = 3;
inline constexpr std::int64_t kAttRequestNotSupported = 6;
inline constexpr std::int64_t kAttInsufficientEncryption = 15;
inline constexpr std::int64_t kPeerDisconnected = 7;  // a host-level error code

// One link between a central manager and a device; never reused within a radio.
using LinkId = std::uint64_t;

struct SimCharacteristicSpec {
  CBUUID uuid;
  CBCharacteristicProperties properties{};
  bool encrypted = false;  // reads need a paired (known) device
};

struct SimServiceSpec {
  CBUUID uuid;
  std::vector<SimCharacteristicSpec> characteristics{};
};

// A server's answer to one request.
struct SimResponse {
  enum class Kind {
    Ok,      // success; for a read, `value` is the value
    Error,   // the request fails with `error`
    Silent,  // never answered
  };
  Kind kind = Kind::Ok;
  Bytes value{};
  CBError error{};
  sync::Clock::duration delay{};  // answered this much later (on the radio's clock)

  static SimResponse ok(Bytes value = {}) { return {Kind::Ok, std::move(value), {}, {}}; }
  static SimResponse fail(CBError error) { return {Kind::Error, {}, std::move(error), {}}; }
  static SimResponse silent() { return {Kind::Silent, {}, {}, {}}; }
  SimResponse after(sync::Clock::duration d) && {
    delay = d;
    return std::move(*this);
  }
};

// The device side of the GATT exchange. Called on the radio thread only.
class SimGattServer {
 public:
  virtual ~SimGattServer() = default;
  virtual void on_connected(LinkId) {}
  virtual void on_disconnected(LinkId) {}
  virtual SimResponse on_read(LinkId link, const CBUUID& characteristic) = 0;
  // With response: the answer is reported to the central; without: it is ignored.
  virtual SimResponse on_write(LinkId link, const CBUUID& characteristic, const Bytes& data,
                               bool with_response) = 0;
  // Called before the link's subscription changes; an error refuses the change.
  virtual SimResponse on_subscribe(LinkId, const CBUUID&, bool /*enabled*/) {
    return SimResponse::ok();
  }
  // A discovery of the device's services, or of one service's characteristics: Ok reports
  // what the database holds, Error reports the error, Silent never reports back.
  virtual SimResponse on_discover_services(LinkId) { return SimResponse::ok(); }
  virtual SimResponse on_discover_characteristics(LinkId, const CBUUID& /*service*/) {
    return SimResponse::ok();
  }
};

// Delays of a link, per direction, like a connection interval: each transfer arrives this much
// after it was sent, and never before an earlier one of the same direction.
struct SimLinkLatency {
  sync::Clock::duration to_device{};
  sync::Clock::duration to_central{};
};

struct SimDeviceConfig {
  PeripheralIdentifier identifier;
  std::optional<std::string> name;  // the peripheral's `name`
  std::vector<SimServiceSpec> services{};
  bool known_to_system = true;  // paired: retrievable by identifier, encrypted reads allowed
  bool system_link = false;     // connected to the host itself (e.g. as a HID mouse)
};

namespace detail {
struct RadioCore;
}

// One hosted device. The handle's members may be called from any thread. Settings take effect at
// once; actions (advertising, notifications, disconnects) are carried out on the radio thread,
// in call order (after the job that calls them, when called from one), and read the clock when
// they run: a test on a ManualClock waits for wait_idle() before it moves the clock past them.
class SimDevice {
 public:
  PeripheralIdentifier identifier() const { return identifier_; }

  void set_name(std::optional<std::string> name);
  void set_services(std::vector<SimServiceSpec> services);
  void set_known_to_system(bool known);
  void set_system_link(bool up);
  void set_latency(SimLinkLatency latency);
  // Connection attempts fail with `error` while set.
  void set_connect_error(std::optional<CBError> error);

  // Advertises `data` now and then every `interval` until stopped or replaced. Only a powered
  // adapter hears it; a pending connection to the device completes on it.
  void start_advertising(AdvertisementData data, sync::Clock::duration interval);
  void stop_advertising();

  // Sends a notification on every link subscribed to `characteristic`, or on one link.
  void notify(const CBUUID& characteristic, Bytes value);
  void notify(LinkId link, const CBUUID& characteristic, Bytes value);

  // Drops links from the device's side; each central hears did_disconnect_peripheral with
  // `error` (none: without error).
  void disconnect(LinkId link, std::optional<CBError> error);
  void disconnect_all(std::optional<CBError> error);

  // Runs `job` on the radio thread after `delay` (now when zero). Jobs of a removed device are
  // dropped. Returns a number for cancel().
  std::uint64_t schedule(sync::Clock::duration delay, sync::UniqueFunction<void()> job);
  // True when the job had not started and now never will.
  bool cancel(std::uint64_t job);

  // Read from any thread; a snapshot.
  std::vector<LinkId> links() const;
  bool subscribed(LinkId link, const CBUUID& characteristic) const;
  bool advertising() const;

  // Takes the device off the air: links drop silently, jobs are dropped; when called outside
  // the radio thread, waits for a job of the device that is running. Once it returns the server
  // is called no more, and the handle is inert.
  void remove();

 private:
  friend struct detail::RadioCore;
  SimDevice(std::weak_ptr<detail::RadioCore> radio, std::uint64_t key,
            PeripheralIdentifier identifier)
      : radio_(std::move(radio)), key_(key), identifier_(identifier) {}
  std::weak_ptr<detail::RadioCore> radio_;
  std::uint64_t key_;
  PeripheralIdentifier identifier_;
};

// How the centrals learn that their links dropped with the adapter.
enum class PowerOffReport {
  StateOnly,        // the state callback; peripherals read Disconnected, no disconnect callback
  WithDisconnects,  // the state callback, then did_disconnect_peripheral with an error
};

class SimRadio final : public BluetoothSystem {
 public:
  // Fails only when the radio thread cannot be started. Powered on, authorization
  // AllowedAlways, no devices.
  [[nodiscard]] static Result<std::shared_ptr<SimRadio>, std::error_code> create(
      sync::Clock& clock);
  ~SimRadio() override;
  SimRadio(const SimRadio&) = delete;
  SimRadio& operator=(const SimRadio&) = delete;

  // --- BluetoothSystem ---
  CBManagerAuthorization authorization() const override;
  std::shared_ptr<CBCentralManager> create_central_manager(
      std::weak_ptr<CBCentralManagerDelegate> delegate,
      std::shared_ptr<DispatchQueue> queue) override;

  // --- The host ---
  void set_authorization(CBManagerAuthorization authorization);
  // The adapter's state. Leaving PoweredOn drops every link and pending connection and stops
  // every scan; managers hear the new state (a manager created while it is Unknown hears no
  // first state at all).
  void set_state(CBManagerState state, PowerOffReport report = PowerOffReport::StateOnly);
  void set_powered(bool on, PowerOffReport report = PowerOffReport::StateOnly) {
    set_state(on ? CBManagerState::PoweredOn : CBManagerState::PoweredOff, report);
  }
  CBManagerState adapter_state() const;

  [[nodiscard]] std::shared_ptr<SimDevice> add_device(SimDeviceConfig config,
                                                      std::weak_ptr<SimGattServer> server);

  // Links up between managers and devices (not the system's own links).
  std::size_t link_count() const;
  // Managers whose scan is running.
  std::size_t scanning_count() const;
  // How often a host has asked a peripheral object for its state: a link check's trace.
  std::size_t peripheral_state_reads() const;

  sync::Clock& clock() const;

  // For tests: waits (in real time, at most `limit`) until nothing is due on the radio at the
  // current time and every manager's queue is empty and idle. True when that happened.
  bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  explicit SimRadio(std::shared_ptr<detail::RadioCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::RadioCore> core_;
};

}  // namespace kestrival::platform::corebluetooth
