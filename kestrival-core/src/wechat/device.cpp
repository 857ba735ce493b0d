/*
 * Finds the output device whose name matches the virtual device, ignoring ASCII case, and hands
 * back its name with or without the device handle.
 */
#include "kestrival/core/wechat/device.hpp"

#include "texts.hpp"

namespace kestrival::core::wechat {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_virtual_device_name(std::string_view name) {
  if (name.size() != virtual_device_name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(name[i]) != ascii_lower(virtual_device_name[i])) return false;
  }
  return true;
}

Result<FoundDevice, std::string> output_device(platform::audio_out::Host& host) {
  auto devices = host.devices();
  if (!devices) return fail(std::move(devices.error()));
  for (auto& device : *devices) {
    if (!device->supports_output()) continue;
    auto name = device->name();
    // A device whose name cannot be read is passed over, so it does not hide a later match.
    if (!name || !is_virtual_device_name(*name)) continue;
    // The first match ends the search, so later devices of the same name are ignored.
    return FoundDevice{std::move(*name), std::move(device)};
  }
  return fail(texts::device_missing());
}

Result<std::string, std::string> wechat_audio_output(platform::audio_out::Host& host) {
  auto found = output_device(host);
  if (!found) return fail(std::move(found.error()));
  return std::move(found->name);
}

}  // namespace kestrival::core::wechat
