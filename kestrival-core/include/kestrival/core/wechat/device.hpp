// Finding the virtual output device that WeChat's input method listens to.
//
// Both calls block on the audio system; any thread (the shell and the installer run them on the
// blocking pool).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kestrival/base/result.hpp"
#include "kestrival/platform/audio_out.hpp"

namespace kestrival::core::wechat {

inline constexpr std::string_view virtual_device_name = "BlackHole 2ch";

// Whether `name` is "BlackHole 2ch" with ASCII letters compared without regard to case (every
// other byte compared as it is): exactly 13 bytes.
[[nodiscard]] bool is_virtual_device_name(std::string_view name);

struct FoundDevice {
  std::string name;  // as the device reports it
  std::shared_ptr<platform::audio_out::Device> device;
};

// The first device in the host's order that supports output and whose name matches; devices
// whose name cannot be read are skipped. Fails with the listing's own text, or with
// "未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch".
[[nodiscard]] Result<FoundDevice, std::string> output_device(platform::audio_out::Host& host);

// output_device's name only.
[[nodiscard]] Result<std::string, std::string> wechat_audio_output(platform::audio_out::Host& host);

}  // namespace kestrival::core::wechat
