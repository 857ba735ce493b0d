/*
 * Keeps its own copy of each accepted icon, under a mutex that readers take too, and looks at no
 * byte past the signature.
 */
#include "kestrival/platform/appkit/recording_fake.hpp"

#include <algorithm>
#include <array>

namespace kestrival::platform {

bool RecordingAppIcon::set_application_icon(std::span<const std::uint8_t> png) {
  static constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
  // The size test comes first: std::equal reads eight bytes of `png` however short it is.
  if (png.size() < signature.size() || !std::equal(signature.begin(), signature.end(), png.begin()))
    return false;
  std::lock_guard lock(mutex_);
  icons_.emplace_back(png.begin(), png.end());
  return true;
}

std::vector<std::vector<std::uint8_t>> RecordingAppIcon::icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

}  // namespace kestrival::platform
