// JSON for Kestrival: one value type, a strict parser, the writers and a typed reader.
//
// The texts are fixed, not left to taste. The readers' error texts (templates such as "invalid
// type: {}, expected {}", "missing field `{}`", "unknown variant `{}`, expected {}", then " at
// line L column C" for text) reach the user unchanged through `patch_config` and
// `update_config` and the log through the configuration load, and the front-end shows them as
// they are; the writers' layouts are what the configuration file and the transcript
// sidecars on disk already hold and what the front-end's snapshots carry. Each rule below of
// wording, position or layout is one of those texts.
//
//   json/value.hpp  Value (null, bool, exact Int/UInt, Float, string, array, ordered object with
//                   duplicates kept), Span (byte offsets of parsed values and keys), location_at
//   json/parse.hpp  parse(text) -> Result<Value, Error>, parse_prefix (what precedes an error)
//   json/write.hpp  to_string(value, {Layout::Pretty, sort_keys}), Writer, to_text, to_value,
//                   format_f64 / format_f32 (shortest round-trip digits, "1.0", "1e-7")
//   json/read.hpp   Input, read_json overloads, Elements, ObjectReader, read_unit_variant,
//                   read_tag, read_text<T> (Values::Masked for texts bound for a log),
//                   read_value<T>
//   json/error.hpp  Error {message, location}; display() appends " at line L column C"
//
// A record reads and writes itself with two free functions in its own namespace (found by
// argument-dependent lookup, also inside lists and optionals):
//
//   enum class ThemeMode { System, Dark, Light };
//   constexpr json::Variant<ThemeMode> theme_modes[] = {
//       {"system", ThemeMode::System}, {"dark", ThemeMode::Dark}, {"light", ThemeMode::Light}};
//   json::Status read_json(json::Input in, ThemeMode& out) {
//     return json::read_unit_variant(in, out, theme_modes);
//   }
//   void write_json(json::Writer& w, ThemeMode m) {
//     w.string(theme_modes[static_cast<std::size_t>(m)].name);
//   }
//
//   struct Settings { std::string name; std::optional<std::string> address; std::uint32_t
//                     version = 0; ThemeMode theme = ThemeMode::System; std::vector<Step> steps; };
//   json::Status read_json(json::Input in, Settings& out) {
//     return json::ObjectReader(in, "struct Settings")
//         .required("name", out.name)                        // "missing field `name`"
//         .optional("address", out.address)                  // absent or null: none
//         .with_default("version", out.version, 0u)          // absent: 0
//         .with_default("theme", out.theme, ThemeMode::System)
//         .required("steps", out.steps)                      // a list of records
//         .finish();
//   }
//   void write_json(json::Writer& w, const Settings& s) {
//     w.begin_object()
//         .field("name", s.name).field("address", s.address).field("version", s.version)
//         .field("theme", s.theme).field("steps", s.steps)
//         .end_object();
//   }
//
//   auto settings = json::read_text<Settings>(file_text);   // errors: e.display() is e.g.
//                                                          // "missing field `name` at line 3
//                                                          column 1"
//   auto same = json::read_value<Settings>(value);          // no position for built values
//   std::string pretty = json::to_text(*settings, json::Layout::Pretty);
//   json::Value tree = json::to_value(*settings);
//
// Reading text reports the first error in reading order, as a reader that stops at it would: a
// reading error in a value that precedes a syntax error wins over it (see read_text). It reads
// straight from the text: what no reader asks for is checked and skipped, never built, so its
// memory is the record's own.
// Everything here is a plain value or a pure function: safe on any thread, no shared state.
#pragma once

#include "kestrival/base/json/error.hpp"
#include "kestrival/base/json/parse.hpp"
#include "kestrival/base/json/read.hpp"
#include "kestrival/base/json/value.hpp"
#include "kestrival/base/json/write.hpp"
