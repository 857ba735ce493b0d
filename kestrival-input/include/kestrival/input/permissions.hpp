// Permissions of text delivery: the probe behind every snapshot, the accessibility prompt and its
// throttle.
//
// All calls block briefly and never fail; any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "kestrival/base/json.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::input {

struct PermissionStatus {
  std::string platform = "macos";
  bool accessibility_granted = false;     // trusted to post events (checked without a prompt)
  bool input_monitoring_granted = false;  // listen access answered "granted"
  std::string detail;                     // one of four sentences chosen by the two flags

  friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
};

// Keys in field order: platform, accessibility_granted, input_monitoring_granted, detail.
void write_json(json::Writer& w, const PermissionStatus& status);

[[nodiscard]] PermissionStatus check_permissions(platform::Keyboard& keyboard);

struct PermissionSettings {
  // Opens Privacy & Security → Accessibility in the system's settings.
  std::string accessibility_settings_link =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
};

// True when the process is trusted. Otherwise asks the system to prompt the user (the plain check
// when the prompting one cannot be made) and, when that does not answer trusted, starts
// `open <link>` (found on PATH) without waiting for it and returns false; a failure to start it is
// ignored, and the child is reaped in the background.
[[nodiscard]] bool request_accessibility_permission(platform::Keyboard& keyboard,
                                                    const PermissionSettings& settings = {});

// The accessibility prompt at most once per `window` among all its callers. Keep one per process.
class AccessibilityPromptThrottle {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  explicit AccessibilityPromptThrottle(
      WallClock wall_clock = [] { return std::chrono::system_clock::now(); },
      std::chrono::milliseconds window = std::chrono::milliseconds(60000));

  // True when already trusted (no prompt). Otherwise false, after request_accessibility_permission
  // when no prompt was shown in the last `window` (its answer is not used: a grant given in the
  // prompt shows in the next probe).
  [[nodiscard]] bool prompt_accessibility_if_missing_throttled(
      platform::Keyboard& keyboard, const PermissionSettings& settings = {});

 private:
  [[nodiscard]] bool claim(std::uint64_t now_ms);

  WallClock wall_clock_;
  std::chrono::milliseconds window_;
  // Wall-clock milliseconds since the Unix epoch of the last prompt; 0: never.
  std::atomic<std::uint64_t> last_prompt_ms_{0};
};

}  // namespace kestrival::input
