// HID monitor: the mouse's physical input (buttons, the SW3 and SW4 keys, wheel and motion) read
// through the system's HID layer, as `MouseInputEvent`s for the debug view.
//
// The monitor runs on its own thread ("kestrival-hid-monitor"): it waits for input-monitoring
// access, opens a HID manager matched on the product name "Kestrival Mouse", and sends the
// events into the given unbounded queue in the order the HID callbacks produce them. Motion is
// summed and sent at most once per flush period; wheel steps and button changes go at once.
// Events for a queue whose receiver is gone are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "kestrival/base/json.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/platform/hid.hpp"

namespace kestrival::input {

// One input of the mouse. JSON: `kind` first, then the variant's fields in order:
//   {"kind":"button","channel":"sw3","pressed":true}  {"kind":"scroll","delta":-1}
//   {"kind":"motion","dx":12,"dy":-3}                  {"kind":"reset"}
struct MouseInputEvent {
  struct Button {
    std::string channel;  // "left", "right", "middle", "sw3" or "sw4"
    bool pressed = false;
    bool operator==(const Button&) const = default;
  };
  struct Scroll {
    std::int32_t delta = 0;
    bool operator==(const Scroll&) const = default;
  };
  struct Motion {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const Motion&) const = default;
  };
  struct Reset {
    bool operator==(const Reset&) const = default;
  };
  using Value = std::variant<Button, Scroll, Motion, Reset>;

  Value value;

  MouseInputEvent() : value(Reset{}) {}
  MouseInputEvent(Button event) : value(std::move(event)) {}
  MouseInputEvent(Scroll event) : value(event) {}
  MouseInputEvent(Motion event) : value(event) {}
  MouseInputEvent(Reset event) : value(event) {}
  bool operator==(const MouseInputEvent&) const = default;
};

void write_json(json::Writer& w, const MouseInputEvent& event);

// The channels `held` after `event`: a press adds its channel, a release takes it out, a reset
// takes out every one; motion and wheel steps leave them.
void follow_buttons(std::set<std::string>& held, const MouseInputEvent& event);

struct HidMonitorTimings {
  std::chrono::milliseconds access_retry{3000};  // between access checks while not granted
  std::chrono::milliseconds open_retry{3000};    // between attempts to open the manager
  std::chrono::milliseconds motion_flush{25};    // motion is sent at most once per period
};

namespace macos {

// The running monitor thread. Stopping it (stop() or destruction) wakes every wait of the
// thread at once and blocks until it has ended.
class MacHidMonitorHandle {
 public:
  explicit MacHidMonitorHandle(sync::Task task) : task_(std::move(task)) {}
  MacHidMonitorHandle(MacHidMonitorHandle&& other) noexcept;
  MacHidMonitorHandle& operator=(MacHidMonitorHandle&& other) noexcept;
  ~MacHidMonitorHandle();

  void stop();

 private:
  std::optional<sync::Task> task_;
};

// Starts the monitor thread over `hid`; `hid` and `clock` must outlive it. None when the thread
// cannot be started (logged).
[[nodiscard]] std::optional<MacHidMonitorHandle> start_hid_monitor(
    platform::hid::System& hid, sync::Clock& clock, sync::mpsc::Sender<MouseInputEvent> events,
    HidMonitorTimings timings = {});

}  // namespace macos

// The engine's handle of the monitor. stop() blocks until the thread has ended; a second call
// does nothing; destruction stops it too. Call stop() from a thread that may block.
class HidMonitorHandle {
 public:
  [[nodiscard]] static HidMonitorHandle start(platform::hid::System& hid, sync::Clock& clock,
                                              sync::mpsc::Sender<MouseInputEvent> events,
                                              HidMonitorTimings timings = {});

  HidMonitorHandle(HidMonitorHandle&&) noexcept = default;
  HidMonitorHandle& operator=(HidMonitorHandle&&) noexcept = default;
  ~HidMonitorHandle() = default;  // the platform handle's destructor stops the thread

  void stop();

 private:
  explicit HidMonitorHandle(std::optional<macos::MacHidMonitorHandle> platform)
      : platform_(std::move(platform)) {}

  std::optional<macos::MacHidMonitorHandle> platform_;
};

}  // namespace kestrival::input
