// Keeps the cloud API key out of texts that go to the log.
#pragma once

#include <string>
#include <string_view>

namespace kestrival::core::config {

// `message` with every `cloud_api_key` value found in the JSON `source` replaced by "***". The
// reader quotes values it refuses, so an error about a mistyped key would otherwise carry it.
std::string without_secrets(std::string message, std::string_view source);

}  // namespace kestrival::core::config
