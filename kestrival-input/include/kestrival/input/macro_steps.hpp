// Macro steps: the actions a voice macro runs, and their JSON forms.
//
// A step is one JSON object tagged by `type`:
//   {"type":"key_combo","modifiers":["cmd","shift"],"key":"4"}
//   {"type":"type_text","text":"..."}   {"type":"open_app","app":"微信"}   {"type":"delay","ms":50}
// Writers put `type` first and then the variant's fields in order (`modifiers` always, even when
// empty). Readers take the keys in any order, ignore unknown keys, let `modifiers` be absent,
// and also take the positional form ["key_combo", ["cmd"], "c"].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrival/base/json.hpp"

namespace kestrival::input {

enum class KeyModifier { Cmd, Ctrl, Alt, Shift };

// "cmd", "ctrl", "alt", "shift".
std::string_view json_name(KeyModifier modifier);

struct MacroStep {
  struct KeyCombo {
    std::vector<KeyModifier> modifiers;  // stored order, repeats kept
    std::string key;                     // a key name as written, normalised only when run
    bool operator==(const KeyCombo&) const = default;
  };
  struct TypeText {
    std::string text;
    bool operator==(const TypeText&) const = default;
  };
  struct OpenApp {
    std::string app;  // an application name or path, as spoken or written
    bool operator==(const OpenApp&) const = default;
  };
  struct Delay {
    std::uint64_t ms = 0;
    bool operator==(const Delay&) const = default;
  };
  using Value = std::variant<KeyCombo, TypeText, OpenApp, Delay>;

  Value value;

  MacroStep() = default;
  MacroStep(KeyCombo step) : value(std::move(step)) {}
  MacroStep(TypeText step) : value(std::move(step)) {}
  MacroStep(OpenApp step) : value(std::move(step)) {}
  MacroStep(Delay step) : value(step) {}

  bool operator==(const MacroStep&) const = default;
};

[[nodiscard]] json::Status read_json(json::Input in, KeyModifier& out);
void write_json(json::Writer& w, KeyModifier modifier);
[[nodiscard]] json::Status read_json(json::Input in, MacroStep& out);
void write_json(json::Writer& w, const MacroStep& step);

}  // namespace kestrival::input
