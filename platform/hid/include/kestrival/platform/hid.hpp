// HID: the system's HID layer as the mouse's input monitor uses it — one manager matched on a
// product name, its device-matching, device-removal and input-value callbacks, and the
// input-monitoring access check.
//
// A manager's callbacks run only on the thread that calls run_until(), inside that call; a
// monitor thread that owns the manager therefore needs no lock for the state its callbacks
// share. Everything else may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"

namespace kestrival::platform::hid {

// Identity of a device object: equal for every callback about the same device, printed in
// hexadecimal in logs. Never 0.
using DeviceRef = std::uintptr_t;

// The answer of the check for listening to input events (input monitoring).
enum class Access { Granted, Denied, Unknown };

// The device properties the monitor reads; absent when the device does not have them.
// Numbers and booleans both read as integers (a boolean true is 1).
struct DeviceInfo {
  std::optional<std::int64_t> built_in;    // "Built-In"
  std::optional<std::int64_t> vendor_id;   // "VendorID"
  std::optional<std::int64_t> product_id;  // "ProductID"
  std::optional<std::string> product;      // "Product"
  std::optional<std::string> transport;    // "Transport"

  bool operator==(const DeviceInfo&) const = default;
};

// One input value of an element of a device.
struct InputValue {
  DeviceRef device = 0;
  std::uint32_t usage_page = 0;
  std::uint32_t usage = 0;
  std::int64_t value = 0;  // the element's integer value as the system reports it

  bool operator==(const InputValue&) const = default;
};

class Callbacks {
 public:
  virtual ~Callbacks() = default;
  virtual void device_matched(DeviceRef device, const DeviceInfo& info) = 0;
  virtual void device_removed(DeviceRef device) = 0;
  virtual void input_value(const InputValue& value) = 0;
};

enum class RunResult {
  TimedOut,  // the deadline came
  Finished,  // the manager has nothing left that could ever run (not scheduled)
};

class Manager {
 public:
  virtual ~Manager() = default;

  // Opens the manager: 0 on success, else the system's status code. After a failed open the
  // caller closes it before trying again.
  [[nodiscard]] virtual std::int32_t open() = 0;
  virtual void close() = 0;

  // Attaches `callbacks` (which must outlive the schedule) to the calling thread's run loop.
  // Devices that already match are reported by the first run.
  virtual void schedule(Callbacks& callbacks) = 0;
  virtual void unschedule() = 0;

  // Runs the callbacks that come due, on the calling thread, until `deadline` passes on ctx's
  // clock (or ctx's own deadline). Throws sync::Cancelled when ctx is stopped.
  [[nodiscard]] virtual RunResult run_until(const sync::Context& ctx,
                                            sync::Clock::time_point deadline) = 0;
};

class System {
 public:
  virtual ~System() = default;

  [[nodiscard]] virtual Access check_listen_access() = 0;
  // Asks the user for input-monitoring access (the system shows its prompt); the answer comes
  // through later checks.
  virtual void request_listen_access() = 0;

  // A manager matching devices whose "Product" property is exactly `product`; none when the
  // system cannot create one.
  [[nodiscard]] virtual std::unique_ptr<Manager> create_manager(std::string_view product) = 0;
};

}  // namespace kestrival::platform::hid
