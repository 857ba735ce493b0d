// The mouse as a HID device of the host: present while its system link is up, sending the input
// values of its buttons, keys, wheel and motion.
#include <cstdlib>
#include <utility>

#include "kestrival/platform/hid/usages.hpp"
#include "kestrival/sim/mouse.hpp"

namespace kestrival::sim {
namespace {

namespace usage_page = platform::hid::usage_page;
namespace usage = platform::hid::usage;

// The simulator's choice of the device's USB-style identity.
constexpr std::int64_t hid_vendor_id = 0x2FE3;
constexpr std::int64_t hid_product_id = 0x0007;
constexpr std::string_view hid_transport = "Bluetooth Low Energy";

std::pair<std::uint32_t, std::uint32_t> usage_of(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return {usage_page::button, usage::button_left};
    case MouseButton::Right:
      return {usage_page::button, usage::button_right};
    case MouseButton::Middle:
      return {usage_page::button, usage::button_middle};
    case MouseButton::Sw3:
      return {usage_page::keyboard, usage::key_return};
    case MouseButton::Sw4:
      return {usage_page::keyboard, usage::key_backspace};
  }
  std::abort();
}

}  // namespace

void SimMouse::set_system_link_locked(bool up) {
  device_->set_system_link(up);
  if (up && !hid_device_) {
    hid_device_ = hid_.plug({.built_in = 0,
                             .vendor_id = hid_vendor_id,
                             .product_id = hid_product_id,
                             .product = config_.identity.name,
                             .transport = std::string(hid_transport)});
  } else if (!up && hid_device_) {
    hid_.unplug(*std::exchange(hid_device_, std::nullopt));
  }
}

bool SimMouse::send_hid_locked(std::uint32_t usage_page, std::uint32_t usage, std::int64_t value) {
  if (!hid_device_) return false;
  hid_.send_value(*hid_device_, usage_page, usage, value);
  return true;
}

bool SimMouse::press(MouseButton button, bool down) {
  std::lock_guard lock(mutex_);
  const auto [page, usage] = usage_of(button);
  return send_hid_locked(page, usage, down ? 1 : 0);
}

bool SimMouse::scroll(std::int32_t steps) {
  std::lock_guard lock(mutex_);
  return send_hid_locked(usage_page::generic_desktop, usage::wheel, steps);
}

bool SimMouse::move(std::int32_t dx, std::int32_t dy) {
  std::lock_guard lock(mutex_);
  if (!hid_device_) return false;
  if (dx != 0) send_hid_locked(usage_page::generic_desktop, usage::x, dx);
  if (dy != 0) send_hid_locked(usage_page::generic_desktop, usage::y, dy);
  return true;
}

}  // namespace kestrival::sim
