// One GATT service of the simulated mouse, and what it may use of its mouse. The mouse keeps a
// registry of services and routes every request to the service that holds the characteristic;
// a service knows nothing of the others.
//
// Every member of a service runs on the radio thread or a caller of the mouse's script API,
// always under the mouse's lock: a service needs no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"

namespace kestrival::sim {

namespace cb = platform::corebluetooth;
using Bytes = std::vector<std::uint8_t>;

// The mouse as its services see it. Used under the mouse's lock only.
class MouseContext {
 public:
  virtual ~MouseContext() = default;
  // A notification to every link subscribed to `characteristic`, or to one link.
  virtual void notify(const cb::CBUUID& characteristic, Bytes value) = 0;
  virtual void notify(cb::LinkId link, const cb::CBUUID& characteristic, Bytes value) = 0;
  // Runs `job` after `delay` on the radio thread, under the mouse's lock. Returns a number for
  // cancel().
  virtual std::uint64_t schedule(sync::Clock::duration delay, sync::UniqueFunction<void()> job) = 0;
  virtual bool cancel(std::uint64_t job) = 0;
  virtual sync::Clock& clock() = 0;
  // Resets the mouse as its firmware would (links drop, it boots again).
  virtual void reset() = 0;
};

class MouseService {
 public:
  virtual ~MouseService() = default;
  // The service's part of the GATT database.
  virtual cb::SimServiceSpec spec() const = 0;

  virtual cb::SimResponse read(cb::LinkId link, const cb::CBUUID& characteristic);
  virtual cb::SimResponse write(cb::LinkId link, const cb::CBUUID& characteristic,
                                const Bytes& data, bool with_response);
  virtual cb::SimResponse subscribe(cb::LinkId, const cb::CBUUID&, bool /*enabled*/) {
    return cb::SimResponse::ok();
  }
  virtual void connected(cb::LinkId) {}
  virtual void disconnected(cb::LinkId) {}
  // The mouse goes off or resets: whatever runs stops.
  virtual void powered_down() {}
  // How much longer than the mouse's boot time the coming boot takes; none: it never comes
  // back.
  virtual std::optional<sync::Clock::duration> extra_boot_time() const {
    return sync::Clock::duration{};
  }
  // The mouse has booted after a reset, before it advertises.
  virtual void booted() {}
};

}  // namespace kestrival::sim
