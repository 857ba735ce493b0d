/*
 * Builds the input method's status from five flags, adds a text for the user and writes the result
 * as a JSON object.
 */
#include "kestrival/input/ime/status.hpp"

namespace kestrival::input::ime {
namespace {

// The checks follow the order of setup, so the first step not reached decides the text and later
// flags are ignored: with `enabled` false, the text asks to enable the input method even if
// `connected` is true.
const char* detail_for(bool installed, bool registered, bool enabled, bool connected, bool active) {
  if (!installed) return "未安装 KestrivalIME.app，请先运行 client/macos-ime/build.sh --install";
  if (!registered) return "已安装 KestrivalIME.app，但尚未向 macOS 注册输入法";
  if (!enabled) {
    return "已注册 Kestrival 语音输入法，请在「系统设置 → 键盘 → 输入法」中启用，或点击一键启用";
  }
  if (!connected) return "原生系统输入法已启用，首次按住鼠标 SW1 时将自动唤醒连接";
  if (!active) return "原生系统输入法已就绪，按住鼠标 SW1 将自动瞬切并在光标原地流式上字";
  return "原生系统输入法已连接并处于光标活跃状态（零剪贴板直输）";
}

}  // namespace

ImeStatus format_ime_status(bool installed, bool registered, bool enabled, bool connected,
                            bool active) {
  // Filled by position: swapping two of the flags would still compile.
  return ImeStatus{true,
                   installed,
                   registered,
                   enabled,
                   connected,
                   active,
                   detail_for(installed, registered, enabled, connected, active)};
}

void write_json(json::Writer& w, const ImeStatus& status) {
  w.begin_object()
      .field("supported", status.supported)
      .field("installed", status.installed)
      .field("registered", status.registered)
      .field("enabled", status.enabled)
      .field("connected", status.connected)
      .field("active", status.active)
      .field("detail", status.detail)
      .end_object();
}

}  // namespace kestrival::input::ime
