// The right Option key, which the user has made WeChat's hold-to-talk key, held down for a
// dictation.
//
// Key events go through the keyboard port, which must outlive every guard made on it. Any
// thread; one guard is used by one thread at a time.
#pragma once

#include "kestrival/base/result.hpp"
#include "kestrival/input/input_error.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::core::wechat {

namespace macos {

inline constexpr std::uint16_t right_option_key_code = 61;

// Posts one flags-changed event of the right Option key: flags Option + right-Option device bit
// (0x80040) when `down`, none when up. Pressing requires accessibility trust (checked without a
// prompt). Fails with KeySimulationFailed "请在系统设置中授予 Kestrival 辅助功能权限" (no trust,
// nothing posted) or "无法创建右 Option 键事件".
[[nodiscard]] Result<void, input::InputError> wechat_shortcut(platform::Keyboard& keyboard,
                                                              bool down);

}  // namespace macos

// Holds the key from press() until release() or its destruction. Destroying a guard that still
// holds the key posts the key-up and, when that fails, logs the warning
// "释放微信输入法听写快捷键失败: {InputError text}".
class WechatShortcut {
 public:
  [[nodiscard]] static Result<WechatShortcut, input::InputError> press(
      platform::Keyboard& keyboard);
  // Posts the key-up. On failure the error comes back and the guard's destruction, as this
  // returns, tries once more.
  [[nodiscard]] static Result<void, input::InputError> release(WechatShortcut guard);

  WechatShortcut(WechatShortcut&& other) noexcept;
  WechatShortcut& operator=(WechatShortcut&& other) noexcept;
  ~WechatShortcut();

  [[nodiscard]] bool held() const { return held_; }

 private:
  explicit WechatShortcut(platform::Keyboard& keyboard) : keyboard_(&keyboard), held_(true) {}
  void let_go() noexcept;

  platform::Keyboard* keyboard_;
  bool held_;
};

}  // namespace kestrival::core::wechat
