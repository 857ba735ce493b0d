// JSON forms of macro steps.
#include <array>
#include <cstdlib>

#include "kestrival/input/macro_steps.hpp"

namespace kestrival::input {
namespace {

// Must keep the order of KeyModifier's enumerators, because json_name uses the value as an index;
// the same table serves reading and writing.
constexpr json::Variant<KeyModifier> kModifiers[] = {
    {"cmd", KeyModifier::Cmd},
    {"ctrl", KeyModifier::Ctrl},
    {"alt", KeyModifier::Alt},
    {"shift", KeyModifier::Shift},
};

// Tag values in the order of MacroStep::Value's alternatives.
constexpr std::array<std::string_view, 4> kStepTags = {"key_combo", "type_text", "open_app",
                                                       "delay"};

// Reads one variant's body into a fresh `V`; `out` changes only when the body read whole.
template <class V, class Fields>
json::Status read_variant(json::Input body, std::string_view expecting, MacroStep& out,
                          Fields fields) {
  V variant;
  json::ObjectReader reader(body, expecting);
  fields(reader, variant);
  // The field calls return nothing that is checked here, so finish() is the one status that
  // decides whether the step is replaced.
  auto status = reader.finish();
  if (status) out = std::move(variant);
  return status;
}

json::Status read_key_combo(json::Input body, MacroStep& out) {
  return read_variant<MacroStep::KeyCombo>(
      body, "struct variant MacroStep::KeyCombo", out, [](auto& reader, auto& combo) {
        // "modifiers" may be left out and then reads as an empty list, while "key" must be
        // present. The key is kept as written, without alias lookup.
        reader.with_default("modifiers", combo.modifiers, std::vector<KeyModifier>{})
            .required("key", combo.key);
      });
}

json::Status read_type_text(json::Input body, MacroStep& out) {
  return read_variant<MacroStep::TypeText>(
      body, "struct variant MacroStep::TypeText", out,
      [](auto& reader, auto& typed) { reader.required("text", typed.text); });
}

json::Status read_open_app(json::Input body, MacroStep& out) {
  return read_variant<MacroStep::OpenApp>(
      body, "struct variant MacroStep::OpenApp", out,
      [](auto& reader, auto& open) { reader.required("app", open.app); });
}

json::Status read_delay(json::Input body, MacroStep& out) {
  return read_variant<MacroStep::Delay>(
      body, "struct variant MacroStep::Delay", out,
      [](auto& reader, auto& delay) { reader.required("ms", delay.ms); });
}

// Writes only the fields, tag first; the braces come from write_json. Each kStepTags index has to
// match the alternative it is written for, or the step would be read back as another kind.
struct WriteStep {
  json::Writer& w;
  void operator()(const MacroStep::KeyCombo& combo) const {
    // The modifiers are written even when empty, although reading accepts their absence.
    w.field("type", kStepTags[0]).field("modifiers", combo.modifiers).field("key", combo.key);
  }
  void operator()(const MacroStep::TypeText& typed) const {
    w.field("type", kStepTags[1]).field("text", typed.text);
  }
  void operator()(const MacroStep::OpenApp& open) const {
    w.field("type", kStepTags[2]).field("app", open.app);
  }
  void operator()(const MacroStep::Delay& delay) const {
    w.field("type", kStepTags[3]).field("ms", delay.ms);
  }
};

}  // namespace

std::string_view json_name(KeyModifier modifier) {
  // The value must be one of the four enumerators; nothing checks the index.
  return kModifiers[static_cast<std::size_t>(modifier)].name;
}

json::Status read_json(json::Input in, KeyModifier& out) {
  return json::read_unit_variant(in, out, kModifiers);
}

void write_json(json::Writer& w, KeyModifier modifier) {
  w.string(json_name(modifier));
}

json::Status read_json(json::Input in, MacroStep& out) {
  auto tagged = json::read_tag(in, "type", "internally tagged enum MacroStep", kStepTags);
  // A missing or unknown tag ends here, before any variant is read, so `out` keeps its old value.
  if (!tagged) return fail(std::move(tagged.error()));
  // The index is the tag's position in kStepTags, so reordering that array means renumbering these
  // cases and the indices in WriteStep. A new step kind needs a tag, a reader, a case and a
  // WriteStep overload.
  switch (tagged->index) {
    case 0:
      return read_key_combo(tagged->body, out);
    case 1:
      return read_type_text(tagged->body, out);
    case 2:
      return read_open_app(tagged->body, out);
    case 3:
      return read_delay(tagged->body, out);
  }
  // Reached only if read_tag gave an index beyond the four tags.
  std::abort();
}

void write_json(json::Writer& w, const MacroStep& step) {
  w.begin_object();
  // WriteStep holds the writer by reference and lives only for this call.
  std::visit(WriteStep{w}, step.value);
  w.end_object();
}

}  // namespace kestrival::input
