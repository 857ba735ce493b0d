// The user-facing texts of WeChat dictation audio, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrival::core::wechat::texts {

// The results are owned strings, so a caller may keep or move them; string_view arguments need to
// live only until the call returns.
std::string device_missing();
std::string invalid_config(std::uint16_t channels, std::uint32_t rate);
std::string unsupported_format(std::string_view name);
std::string stream_not_built(std::string_view reason);
std::string start_timed_out();
std::string device_interrupted(std::string_view reason);
std::string queue_overflow();
std::string drain_timed_out();
std::string no_trust();
std::string no_key_event();
// let_go() logs this text, having no caller to return the error to.
std::string release_failed_warning(std::string_view error);

}  // namespace kestrival::core::wechat::texts
