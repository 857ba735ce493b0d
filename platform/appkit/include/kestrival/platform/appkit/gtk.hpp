// GtkAppIcon: the default icon of every GTK window of the process. Main (GTK) thread only.
#pragma once

#include "kestrival/platform/appkit.hpp"

namespace kestrival::platform {

class GtkAppIcon final : public AppIcon {
 public:
  bool set_application_icon(std::span<const std::uint8_t> png) override;
};

}  // namespace kestrival::platform
