// The user-facing texts of the driver installer, in one place.
#pragma once

#include <string>
#include <string_view>

namespace kestrival::shell::audio_driver::texts {

std::string already_running();
std::string ready(std::string_view device);
std::string installer_closed();
std::string download_failed(std::string_view reason);
std::string package_size();
std::string package_digest();
std::string no_digest();
std::string installer_failed();
std::string page_not_opened(std::string_view url, std::string_view status);

}  // namespace kestrival::shell::audio_driver::texts
