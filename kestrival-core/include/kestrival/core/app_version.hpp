// The desktop client's own version, the one value behind its user agent, the version it reports
// to the update service and the version the diagnostics show.
#pragma once

#include <string_view>

namespace kestrival::core {

inline constexpr std::string_view kAppVersion = "0.1.0";

}  // namespace kestrival::core
