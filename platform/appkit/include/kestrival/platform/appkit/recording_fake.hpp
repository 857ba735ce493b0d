// RecordingAppIcon: keeps every icon it was given; bytes that do not start with the PNG
// signature count as undecodable.
#pragma once

#include <mutex>
#include <vector>

#include "kestrival/platform/appkit.hpp"

namespace kestrival::platform {

class RecordingAppIcon final : public AppIcon {
 public:
  bool set_application_icon(std::span<const std::uint8_t> png) override;
  // The icons set so far, oldest first.
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> icons() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> icons_;
};

}  // namespace kestrival::platform
