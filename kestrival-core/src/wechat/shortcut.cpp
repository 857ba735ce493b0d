/*
 * Posts a right Option key-down and hands the press back as a move-only guard that owes the
 * matching key-up. press() creates the guard, release() posts the key-up and returns its error,
 * and the destructor and move assignment go through let_go(), which can only log one. held_
 * records whether a key-up is still owed. The guard keeps a pointer to the keyboard, so the
 * keyboard must outlive it.
 */
#include "kestrival/core/wechat/shortcut.hpp"

#include <utility>

#include "kestrival/base/log.hpp"
#include "texts.hpp"

namespace kestrival::core::wechat {
namespace {

constexpr std::string_view kLogTarget = "kestrival_core::wechat";

}  // namespace

namespace macos {

Result<void, input::InputError> wechat_shortcut(platform::Keyboard& keyboard, bool down) {
  // Only a key-down needs the permission; a key-up is still tried after the permission is
  // withdrawn.
  if (down && !keyboard.is_trusted()) {
    return fail(input::InputError::key_simulation_failed(texts::no_trust()));
  }
  auto event = keyboard.create_event(right_option_key_code, down);
  if (!event) return fail(input::InputError::key_simulation_failed(texts::no_key_event()));
  // macOS reports modifier keys as flag changes, not as ordinary key-downs.
  event->type = platform::KeyEventType::FlagsChanged;
  event->flags = down ? platform::key_flags::alternate | platform::key_flags::right_alternate
                      : platform::key_flags::none;
  if (auto posted = keyboard.post(*event); !posted)
    return fail(input::InputError::key_simulation_failed(std::move(posted.error())));
  return {};
}

}  // namespace macos

Result<WechatShortcut, input::InputError> WechatShortcut::press(platform::Keyboard& keyboard) {
  if (auto pressed = macos::wechat_shortcut(keyboard, true); !pressed) {
    return fail(std::move(pressed.error()));
  }
  return WechatShortcut(keyboard);
}

Result<void, input::InputError> WechatShortcut::release(WechatShortcut guard) {
  auto released = macos::wechat_shortcut(*guard.keyboard_, false);
  // After a failure held_ stays true, so the by-value guard's destructor tries once more.
  if (released) guard.held_ = false;
  return released;
}

WechatShortcut::WechatShortcut(WechatShortcut&& other) noexcept
    : keyboard_(other.keyboard_), held_(std::exchange(other.held_, false)) {}

WechatShortcut& WechatShortcut::operator=(WechatShortcut&& other) noexcept {
  if (this != &other) {
    // Without this, the key-up owed by the overwritten guard would be lost.
    let_go();
    keyboard_ = other.keyboard_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

WechatShortcut::~WechatShortcut() {
  let_go();
}

void WechatShortcut::let_go() noexcept {
  if (!held_) return;
  held_ = false;
  try {
    if (auto released = macos::wechat_shortcut(*keyboard_, false); !released) {
      log::warn(kLogTarget, "{}", texts::release_failed_warning(input::display(released.error())));
    }
  } catch (...) {
    // A destructor must not throw; the key-up was attempted.
  }
}

}  // namespace kestrival::core::wechat
