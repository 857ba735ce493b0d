/*
 * Merges the input of the matched devices into one stream of mouse events. A device has to be
 * matched before its values count; they then change its held channels, add to the pending motion
 * or go out at once as a scroll. Motion waits for the flush, while removing a device releases what
 * it alone held and, if it was the last, ends with a reset.
 */
#include "hid_monitor/monitor_ctx.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/platform/hid/usages.hpp"

namespace kestrival::input::hid_monitor {

namespace {

namespace usage_page = platform::hid::usage_page;
namespace usages = platform::hid::usage;

// The channel of a button or key usage; none for every other usage.
std::optional<std::string_view> channel_of(std::uint32_t page, std::uint32_t usage) {
  if (page == usage_page::keyboard && usage == usages::key_return) return "sw3";
  if (page == usage_page::keyboard && usage == usages::key_backspace) return "sw4";
  if (page != usage_page::button) return std::nullopt;
  switch (usage) {
    case usages::button_left:
      return "left";
    case usages::button_right:
      return "right";
    case usages::button_middle:
      return "middle";
    default:
      return std::nullopt;
  }
}

// The element's value as a signed 32-bit number: its low 32 bits.
std::int32_t low_32_bits(std::int64_t value) {
  // The unsigned step keeps just the low bits, so 4294967295 comes out as -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t add_saturating(std::int32_t a, std::int32_t b) {
  // Added in 64 bits, where two 32-bit values cannot overflow: 2147483647 + 1 is then cut back to
  // 2147483647 instead of wrapping to a negative movement.
  const std::int64_t sum = std::int64_t{a} + b;
  if (sum > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

// An optional id in the device log line's form: Some(1234), or None when the device gives none.
std::string debug_optional(const std::optional<std::int64_t>& n) {
  return n ? fmt::format("Some({})", *n) : std::string("None");
}

}  // namespace

void MonitorCtx::device_matched(platform::hid::DeviceRef device,
                                const platform::hid::DeviceInfo& info) {
  // A device that does not say whether it is built in passes this check.
  if (info.built_in && *info.built_in != 0) return;
  if (info.product != kMouseProduct) return;
  // Creates the entry that input_value looks for; without it the device's values are ignored.
  auto& held = devices_[device];
  // A device matched again while it holds a channel keeps its set, so the later release is still
  // recognised.
  if (!held.empty()) return;
  log::info(kLogTarget, "HID 监听已锁定 Kestrival 设备: product={}, transport={}, vid={}, pid={}",
            text::debug_quote(*info.product), text::debug_quote(info.transport.value_or("")),
            debug_optional(info.vendor_id), debug_optional(info.product_id));
}

void MonitorCtx::device_removed(platform::hid::DeviceRef device) {
  const auto found = devices_.find(device);
  if (found == devices_.end()) return;
  const auto held = std::move(found->second);
  // Erased before the loop asks held_anywhere, or the device's own presses would still count and
  // no release would be sent. A channel that another interface holds stays pressed.
  devices_.erase(found);
  log::debug(kLogTarget, "Kestrival HID 设备已移除: 0x{:x}", device);
  for (const std::string& channel : held)
    if (!held_anywhere(channel)) send(MouseInputEvent::Button{channel, false});
  if (devices_.empty()) {
    // Motion not yet flushed is dropped, so none of it follows the reset.
    dx_ = 0;
    dy_ = 0;
    send(MouseInputEvent::Reset{});
  }
}

void MonitorCtx::input_value(const platform::hid::InputValue& value) {
  if (!devices_.contains(value.device)) return;
  const std::int32_t v = low_32_bits(value.value);
  if (value.usage_page == usage_page::generic_desktop) {
    if (value.usage == usages::x) dx_ = add_saturating(dx_, v);
    if (value.usage == usages::y) dy_ = add_saturating(dy_, v);
    if (value.usage == usages::wheel && v != 0) send(MouseInputEvent::Scroll{v});
    return;
  }
  if (const auto channel = channel_of(value.usage_page, value.usage))
    channel_changed(value.device, *channel, v != 0);
}

void MonitorCtx::flush_motion() {
  if (dx_ == 0 && dy_ == 0) return;
  send(MouseInputEvent::Motion{dx_, dy_});
  dx_ = 0;
  dy_ = 0;
}

bool MonitorCtx::held_anywhere(std::string_view channel) const {
  for (const auto& [device, held] : devices_)
    if (held.contains(channel)) return true;
  return false;
}

// Several HID interfaces of one mouse count as one: the first press and the last release are
// reported, nothing in between.
void MonitorCtx::channel_changed(platform::hid::DeviceRef device, std::string_view channel,
                                 bool pressed) {
  // Compared with the state after the change: if two interfaces hold "left" and one lets go, both
  // answers are true and nothing is sent.
  const bool was = held_anywhere(channel);
  auto& held = devices_[device];
  if (pressed) {
    held.emplace(channel);
  } else if (const auto it = held.find(channel); it != held.end()) {
    held.erase(it);
  }
  const bool now = held_anywhere(channel);
  if (now != was) send(MouseInputEvent::Button{std::string(channel), now});
}

}  // namespace kestrival::input::hid_monitor
