/*
 * Reads phrases such as "按下 Command + C" as a key combination without any stored macro. The text
 * is cleaned and lower-cased, one lead word is dropped, then modifiers and the separators after
 * them are taken from the front until none is left. What remains must be exactly one key, or the
 * whole utterance is refused. The helpers pass views into the prepared string, which therefore has
 * to outlive the parsing.
 */
#include "kestrival/core/macros/spoken_key_combo.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrival/base/text.hpp"
#include "kestrival/core/macros/noise.hpp"
#include "spoken_key_tables.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "f" and at least one digit. A bare "f" is the letter key, never a function key.
bool is_function_key_name(std::string_view s) {
  return s.size() >= 2 && s[0] == 'f' && std::all_of(s.begin() + 1, s.end(), is_ascii_digit);
}

// Noise trimmed at the ends, inner noise dropped but white space kept, then lower-cased.
std::string prepare(std::string_view utterance) {
  std::string out;
  for (const text::CodePoint& c : text::chars(trim_outer_noise(utterance))) {
    if (is_noise(c.value) && !text::is_white_space(c.value)) continue;
    text::append_lowercase(out, c.value);
  }
  return out;
}

std::string_view strip_lead_word(std::string_view t) {
  for (std::string_view lead : kLeadWords) {
    if (t.starts_with(lead)) return text::trim(t.substr(lead.size()));
  }
  return text::trim(t);
}

std::optional<std::string_view> key_for_alias(std::string_view word) {
  for (const KeyAlias& alias : kKeyAliases) {
    if (alias.alias == word) return alias.key;
  }
  return std::nullopt;
}

// An ASCII alias glued to a following letter ("cmdc", "ctrlf5") still counts as a modifier when
// what follows reads as a key or another modifier; "winter" and "alternative" do not split.
// `rest` begins with an ASCII letter, so one character is one byte.
bool glued_rest_is_key_or_modifier(std::string_view rest) {
  if (rest.size() == 1) return true;
  for (const ModifierAlias& alias : kModifierAliases) {
    if (is_ascii(alias.alias) && rest.starts_with(alias.alias)) return true;
  }
  if (key_for_alias(rest)) return true;
  return (rest.size() == 2 || rest.size() == 3) && is_function_key_name(rest);
}

// Only an ASCII alias followed directly by an ASCII letter is in doubt. The end of the text, a
// space, a digit or a Chinese character already ends the word, so "cmd1" and "命令c" split without
// further checks.
bool modifier_boundary_ok(std::string_view alias, std::string_view rest) {
  if (rest.empty() || !is_ascii(alias) || !is_ascii_letter(rest[0])) return true;
  return glued_rest_is_key_or_modifier(rest);
}

// A failed boundary check moves on to the next alias instead of ending the search. "winter" begins
// with "win", but "ter" is neither a key nor a modifier, so no alias fits and the result is null.
const ModifierAlias* modifier_at(std::string_view rest) {
  for (const ModifierAlias& alias : kModifierAliases) {
    if (rest.starts_with(alias.alias) &&
        modifier_boundary_ok(alias.alias, rest.substr(alias.alias.size()))) {
      return &alias;
    }
  }
  return nullptr;
}

std::string_view skip_white_space(std::string_view s) {
  return text::trim_start(s);
}

// Separators between words: white space, "+", "-", "＋", "加上" and a "加" that does not begin
// "加号" (which is the key "=").
std::string_view skip_separators(std::string_view s) {
  constexpr std::string_view kFullwidthPlus = "＋";
  // The outer loop starts over after each spoken plus, so mixed runs such as "+ 加上 " disappear
  // whole. Each further round has consumed at least one character, which guarantees an end.
  for (;;) {
    for (;;) {
      const std::string_view before = s;
      s = skip_white_space(s);
      if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
      if (s.starts_with(kFullwidthPlus)) s.remove_prefix(kFullwidthPlus.size());
      if (s == before) break;
    }
    if (s.starts_with("加上")) {
      s = skip_white_space(s.substr(std::string_view("加上").size()));
    } else if (s.starts_with("加") && !s.starts_with("加号")) {
      s = skip_white_space(s.substr(std::string_view("加").size()));
    } else {
      return s;
    }
  }
}

bool is_single_character_key(std::string_view s) {
  constexpr std::string_view kPunctuationKeys = "',-./;=[\\]`";
  if (s.size() != 1) return false;
  const char c = s[0];
  return is_ascii_letter(c) || is_ascii_digit(c) ||
         kPunctuationKeys.find(c) != std::string_view::npos;
}

std::optional<std::string> key_from_word(std::string_view word) {
  if (auto key = key_for_alias(word)) return std::string(*key);
  if (is_single_character_key(word)) return std::string(word);
  return std::nullopt;
}

std::optional<std::string> key_from_part(std::string_view part) {
  // The whole word is tried first because some aliases include the suffix: "退出键" is escape, while
  // "退出" alone is not in the table. Otherwise the suffix is stripped, so "f5键" gives "f5".
  if (auto key = key_from_word(text::trim(part))) return key;
  constexpr std::string_view kKeySuffix = "键";
  while (part.ends_with(kKeySuffix))
    part.remove_suffix(kKeySuffix.size());
  return key_from_word(text::trim(part));
}

std::string_view modifier_label(KeyModifier modifier) {
  switch (modifier) {
    case KeyModifier::Cmd:
      return "⌘";
    case KeyModifier::Ctrl:
      return "Ctrl";
    case KeyModifier::Alt:
      return "⌥";
    case KeyModifier::Shift:
      return "⇧";
  }
  // Reached only by a value outside the enumeration, since every listed modifier returns above.
  std::abort();
}

// Keys without a label of their own are upper-cased in ASCII: "c" shows as "C", "f5" as "F5", and
// "=" stays as it is.
std::string key_label(std::string_view key) {
  for (const KeyLabel& label : kKeyLabels) {
    if (label.key == key) return std::string(label.label);
  }
  std::string out(key);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

std::string combo_name(const std::vector<KeyModifier>& modifiers, std::string_view key) {
  std::string name = "快捷键 ";
  for (KeyModifier modifier : modifiers) {
    name += modifier_label(modifier);
    name += " + ";
  }
  return name + key_label(key);
}

}  // namespace

std::optional<ResolvedVoiceMacro> parse_spoken_key_combo(std::string_view utterance) {
  const std::string prepared = prepare(utterance);
  std::string_view rest = strip_lead_word(prepared);

  std::vector<KeyModifier> modifiers;
  while (const ModifierAlias* alias = modifier_at(rest)) {
    // A repeated modifier is consumed but stored once, so "cmd command c" is plain Cmd+C. The
    // others keep the order in which they were spoken.
    if (std::find(modifiers.begin(), modifiers.end(), alias->modifier) == modifiers.end()) {
      modifiers.push_back(alias->modifier);
    }
    rest = skip_separators(rest.substr(alias->alias.size()));
  }

  std::optional<std::string> key = key_from_part(rest);
  if (!key) return std::nullopt;
  // Without a modifier only a function key is accepted. Otherwise ordinary words such as "删除" or
  // "enter", or a single letter, would press a key.
  if (modifiers.empty() && !is_function_key_name(*key)) return std::nullopt;

  ResolvedVoiceMacro resolved;
  resolved.id = "spoken-combo";
  resolved.name = combo_name(modifiers, *key);
  resolved.matched_trigger = std::string(text::trim(utterance));
  // Moves the modifiers and the key out, so the name above has to be built first.
  resolved.steps.emplace_back(input::MacroStep::KeyCombo{std::move(modifiers), std::move(*key)});
  return resolved;
}

}  // namespace kestrival::core::macros
