// The keyboard of a desktop where key events cannot be posted (the display has no XTEST, its
// library is missing): every post fails with the reason the start found, so a delivery is told
// it did not arrive and leaves the text in the clipboard. The permission checks answer yes: no
// permission the user could grant would make the keys arrive.
#pragma once

#include <string>

#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform {

class UnavailableKeyboard final : public Keyboard {
 public:
  explicit UnavailableKeyboard(std::string reason) : reason_(std::move(reason)) {}

  bool is_trusted() override { return true; }
  std::optional<bool> is_trusted_with_prompt() override { return true; }
  ListenAccess listen_access() override { return ListenAccess::Granted; }
  std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) override {
    return KeyEvent{
        down ? KeyEventType::KeyDown : KeyEventType::KeyUp, key_code, key_flags::none, {}};
  }
  // The reason, every time.
  Result<void, std::string> post(const KeyEvent&) override { return fail(reason_); }

 private:
  std::string reason_;
};

}  // namespace kestrival::platform
