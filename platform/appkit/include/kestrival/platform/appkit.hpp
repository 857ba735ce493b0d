// AppIcon: the application's icon as the desktop shows it (task switcher, window icons).
//
// Threads: a backend bound to a toolkit thread must be called on that thread; callers check it
// (the shell's appearance code does).
#pragma once

#include <cstdint>
#include <span>

namespace kestrival::platform {

class AppIcon {
 public:
  virtual ~AppIcon() = default;

  // Decodes `png` and makes it the application's icon; false (the icon unchanged) when the
  // bytes give no image.
  [[nodiscard]] virtual bool set_application_icon(std::span<const std::uint8_t> png) = 0;
};

}  // namespace kestrival::platform
