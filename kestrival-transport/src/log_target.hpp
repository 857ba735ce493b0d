// Log targets of this library, in the product's path form.
#pragma once

#include <string_view>

namespace kestrival::transport {

inline constexpr std::string_view kLogTarget = "kestrival_transport";

namespace ble_macos {
inline constexpr std::string_view kLogTarget = "kestrival_transport::ble_macos";
}

}  // namespace kestrival::transport
