// Record types for the reader's tests, shaped like the application's: unit enums, an internally
// tagged enum, nested records, lists, options and defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/base/json.hpp"

namespace kestrival::json::test_records {

enum class Theme { System, Dark, Light };
// Pairs each accepted JSON text with its enum value. read_unit_variant gets this table, so a new
// enumerator also needs a row here before it can be read.
constexpr Variant<Theme> themes[] = {
    {"system", Theme::System}, {"dark", Theme::Dark}, {"light", Theme::Light}};
inline Status read_json(Input in, Theme& out) {
  return read_unit_variant(in, out, themes);
}

enum class Provider { Local, Cloud };
constexpr Variant<Provider> providers[] = {{"local", Provider::Local}, {"cloud", Provider::Cloud}};
inline Status read_json(Input in, Provider& out) {
  return read_unit_variant(in, out, providers);
}

enum class Modifier { Cmd, Ctrl, Alt, Shift };
constexpr Variant<Modifier> modifiers[] = {{"cmd", Modifier::Cmd},
                                           {"ctrl", Modifier::Ctrl},
                                           {"alt", Modifier::Alt},
                                           {"shift", Modifier::Shift}};
inline Status read_json(Input in, Modifier& out) {
  return read_unit_variant(in, out, modifiers);
}

struct KeyCombo {
  std::vector<Modifier> modifiers;
  std::string key;
  bool operator==(const KeyCombo&) const = default;
};
struct Delay {
  std::uint64_t ms = 0;
  bool operator==(const Delay&) const = default;
};
using Step = std::variant<KeyCombo, Delay>;

// Reads in two passes: read_tag picks the variant from the "type" member, then an ObjectReader
// reads the remaining fields from tagged->body.
inline Status read_json(Input in, Step& out) {
  // Order matters: tagged->index is a position in this list, so "key_combo" gives 0 and "delay"
  // gives 1.
  static constexpr std::string_view tags[] = {"key_combo", "delay"};
  auto tagged = read_tag(in, "type", "internally tagged enum Step", tags);
  if (!tagged) return fail(std::move(tagged.error()));
  // Whatever is not index 0 is read as a Delay below, so a third tag would need a branch of its
  // own.
  if (tagged->index == 0) {
    KeyCombo combo;
    auto status = ObjectReader(tagged->body, "struct variant Step::KeyCombo")
                      .with_default("modifiers", combo.modifiers, std::vector<Modifier>{})
                      .required("key", combo.key)
                      .finish();
    // The record is stored before its status is returned, so out is overwritten even when a field
    // failed. Callers must check the status before using the value.
    out = std::move(combo);
    return status;
  }
  Delay delay;
  auto status =
      ObjectReader(tagged->body, "struct variant Step::Delay").required("ms", delay.ms).finish();
  out = delay;
  return status;
}

struct Inner {
  Provider provider = Provider::Local;
  std::size_t threads = 0;
  std::string name;
  std::optional<std::string> worker;
  bool operator==(const Inner&) const = default;
};

// threads names its reader, read_usize, explicitly, while the other fields leave the choice to
// their type.
inline Status read_json(Input in, Inner& out) {
  return ObjectReader(in, "struct Inner")
      .required("provider", out.provider)
      .required("threads", out.threads, read_usize)
      .required("name", out.name)
      .optional("worker", out.worker)
      .finish();
}

struct Record {
  std::string name;
  std::uint32_t version = 0;
  std::uint8_t small = 0;
  bool flag = false;
  Theme theme = Theme::System;
  float ratio = 0;
  Inner inner;
  std::vector<Step> steps;
  std::optional<std::string> address;
  bool operator==(const Record&) const = default;
};

// The defaults for small (7) and ratio (0.5) differ from the member initialisers (both 0), so a
// test can tell a default filled in by the reader from a member that was left untouched.
inline Status read_json(Input in, Record& out) {
  return ObjectReader(in, "struct Record")
      .required("name", out.name)
      .with_default("version", out.version, 0u)
      .with_default("small", out.small, std::uint8_t{7})
      .required("flag", out.flag)
      .with_default("theme", out.theme, Theme::System)
      .with_default("ratio", out.ratio, 0.5f)
      .required("inner", out.inner)
      .with_default("steps", out.steps, std::vector<Step>{})
      .optional("address", out.address)
      .finish();
}

enum class Mode { Only };
constexpr Variant<Mode> modes[] = {{"only", Mode::Only}};
inline Status read_json(Input in, Mode& out) {
  return read_unit_variant(in, out, modes);
}

struct Strict {
  Mode mode = Mode::Only;
  std::uint64_t count = 0;
  bool operator==(const Strict&) const = default;
};

// Unlike Inner and Record, this reader asks for unknown fields to be denied. Both known fields
// have defaults, so neither has to be present.
inline Status read_json(Input in, Strict& out) {
  return ObjectReader(in, "struct Strict")
      .with_default("mode", out.mode, Mode::Only)
      .with_default("count", out.count, 0u)
      .deny_unknown_fields()
      .finish();
}

// A field reader of its own, refusing with a text of its own located after the value.
inline Status read_even(Input in, std::uint64_t& out) {
  // The number is read first and parity is tested only on success, so a failed read keeps its own
  // error. For example, 4 passes, while 3 reads well and is then refused.
  auto status = read_json(in, out);
  if (status && out % 2 != 0) return fail(in.error_after("odd number"));
  return status;
}

}  // namespace kestrival::json::test_records
