/*
 * Reports the two macOS permissions, input monitoring and accessibility, and asks for the second
 * when it is missing. A request tries the system prompt first and opens the settings pane if that
 * gives no grant. The throttle wraps the request and shares one atomic timestamp between its
 * callers, so that repeated attempts do not each bring up a prompt.
 */
#include "kestrival/input/permissions.hpp"

#include "kestrival/base/user_environment.hpp"

namespace kestrival::input {
namespace {

std::string detail_for(bool accessibility, bool input_monitoring) {
  if (accessibility && input_monitoring)
    return "辅助功能与输入监控权限已授予，支持自动上屏及专属鼠标动效";
  if (accessibility)
    return "尚未授予输入监控权限（系统设置 → 隐私与安全性 → 输入监控），暂无法读取 Kestrival "
           "鼠标按键动效";
  if (input_monitoring)
    return "尚未授予辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能），当前将降级为自动复制";
  return "尚未授予辅助功能与输入监控权限（系统设置 → 隐私与安全性），请完成授权以启用自动上屏与"
         "鼠标动效";
}

// A child that fails to start is ignored too, so callers cannot tell whether the pane opened.
void open_settings_pane(const std::string& link) {
  // Not waited for: the reaper collects the child once it ends.
  auto child = process::user_program("open")
                   .arg(link)
                   .stdin_mode(process::Stdio::Null)
                   .stdout_mode(process::Stdio::Null)
                   .stderr_mode(process::Stdio::Null)
                   .kill_on_drop(false)
                   .spawn();
  (void)child;
}

}  // namespace

void write_json(json::Writer& w, const PermissionStatus& status) {
  w.begin_object()
      .field("platform", status.platform)
      .field("accessibility_granted", status.accessibility_granted)
      .field("input_monitoring_granted", status.input_monitoring_granted)
      .field("detail", status.detail)
      .end_object();
}

PermissionStatus check_permissions(platform::Keyboard& keyboard) {
  const bool accessibility = keyboard.is_trusted();
  // Anything other than Granted, including an undecided state, is reported as not granted.
  const bool input_monitoring = keyboard.listen_access() == platform::ListenAccess::Granted;
  return {"macos", accessibility, input_monitoring, detail_for(accessibility, input_monitoring)};
}

bool request_accessibility_permission(platform::Keyboard& keyboard,
                                      const PermissionSettings& settings) {
  if (keyboard.is_trusted()) return true;
  const std::optional<bool> prompted = keyboard.is_trusted_with_prompt();
  // An empty answer means the prompt call could not tell, so the plain check decides; an explicit
  // false goes straight to the settings pane.
  if (prompted ? *prompted : keyboard.is_trusted()) return true;
  open_settings_pane(settings.accessibility_settings_link);
  return false;
}

AccessibilityPromptThrottle::AccessibilityPromptThrottle(WallClock wall_clock,
                                                         std::chrono::milliseconds window)
    : wall_clock_(std::move(wall_clock)), window_(window) {}

// Takes the right to prompt, for one caller per window. With a window of 60000 ms and a last
// prompt at 100000, a call at 130000 is refused and one at 160000 passes.
bool AccessibilityPromptThrottle::claim(std::uint64_t now_ms) {
  std::uint64_t last = last_prompt_ms_.load();
  if (last != 0) {
    // A clock set back counts as no time passed, which avoids an unsigned wrap to a huge interval
    // that would allow a prompt at once.
    const std::uint64_t since = now_ms > last ? now_ms - last : 0;
    if (since < static_cast<std::uint64_t>(window_.count())) return false;
    // If two threads read the same `last`, only one exchange succeeds; the other returns false and
    // does not prompt.
    return last_prompt_ms_.compare_exchange_strong(last, now_ms);
  }
  // 0 means "never", so a prompt at the epoch itself is stored as 1.
  return last_prompt_ms_.compare_exchange_strong(last, now_ms == 0 ? 1 : now_ms);
}

bool AccessibilityPromptThrottle::prompt_accessibility_if_missing_throttled(
    platform::Keyboard& keyboard, const PermissionSettings& settings) {
  // Checked before claiming, so a granted permission does not use up the window.
  if (keyboard.is_trusted()) return true;
  const auto since_epoch = wall_clock_().time_since_epoch();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock before the epoch is clamped to 0, as a negative count would turn into a huge unsigned
  // time.
  if (!claim(now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0)) return false;
  (void)request_accessibility_permission(keyboard, settings);
  // False even if the request was just granted; the next call sees the grant in its first check.
  return false;
}

}  // namespace kestrival::input
