// The monitor's state and its HID callbacks: matched devices with the channels each holds
// pressed, and the pending motion. Owned by the monitor thread; the callbacks and the flush timer
// all run there, so nothing here is locked.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/input/hid_monitor.hpp"
#include "kestrival/platform/hid.hpp"

namespace kestrival::input::hid_monitor {

// The product name the manager matches and the matching callback checks.
inline constexpr std::string_view kMouseProduct = "Kestrival Mouse";
inline constexpr std::string_view kLogTarget = "kestrival_input::hid_monitor";

class MonitorCtx final : public platform::hid::Callbacks {
 public:
  explicit MonitorCtx(sync::mpsc::Sender<MouseInputEvent> events) : events_(std::move(events)) {}

  void device_matched(platform::hid::DeviceRef device,
                      const platform::hid::DeviceInfo& info) override;
  void device_removed(platform::hid::DeviceRef device) override;
  void input_value(const platform::hid::InputValue& value) override;

  // The flush timer: sends the pending motion, if any, and clears it.
  void flush_motion();

 private:
  void send(MouseInputEvent event) { (void)events_.send(std::move(event)); }
  bool held_anywhere(std::string_view channel) const;
  void channel_changed(platform::hid::DeviceRef device, std::string_view channel, bool pressed);

  sync::mpsc::Sender<MouseInputEvent> events_;
  std::map<platform::hid::DeviceRef, std::set<std::string, std::less<>>> devices_;
  std::int32_t dx_ = 0;
  std::int32_t dy_ = 0;
};

}  // namespace kestrival::input::hid_monitor
