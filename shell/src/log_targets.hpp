// The shell's log targets: all below the shell's component name, so the default filter's
// "kestrival_client=info" lets them through.
#pragma once

#include <string_view>

namespace kestrival::shell::log_targets {

inline constexpr std::string_view app = "kestrival_client_lib";
inline constexpr std::string_view appearance = "kestrival_client_lib::appearance";
inline constexpr std::string_view bridge = "kestrival_client_lib::bridge";
inline constexpr std::string_view forwarder = "kestrival_client_lib::forwarder";
inline constexpr std::string_view host = "kestrival_client_lib::host";
inline constexpr std::string_view tray = "kestrival_client_lib::tray";

}  // namespace kestrival::shell::log_targets
