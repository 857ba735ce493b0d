// The error of text delivery, shared by injection, macro steps and WeChat dictation audio.
#pragma once

#include <string>
#include <string_view>

namespace kestrival::input {

// The text of a key press that cannot be made.
inline constexpr std::string_view kNoKeyEvent = "CGEventCreateKeyboardEvent 返回空";

struct InputError {
  enum class Kind {
    ClipboardUnavailable,  // the clipboard could not be opened or set; `text` is its own reason
    KeySimulationFailed,   // key events could not be posted; `text` is shown to the user
  };
  Kind kind = Kind::KeySimulationFailed;
  std::string text;

  [[nodiscard]] static InputError clipboard_unavailable(std::string text) {
    return {Kind::ClipboardUnavailable, std::move(text)};
  }
  [[nodiscard]] static InputError key_simulation_failed(std::string text) {
    return {Kind::KeySimulationFailed, std::move(text)};
  }

  friend bool operator==(const InputError&, const InputError&) = default;
};

// "clipboard unavailable: {text}", "key simulation failed: {text}".
[[nodiscard]] std::string display(const InputError& error);

}  // namespace kestrival::input
