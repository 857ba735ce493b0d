// Arbitrary bytes through the parser; whatever parses must come back equal from both writers,
// every float must be the C library's reading of its own text (a number too large for a double
// is refused, never read as zero or infinity), and the record reader must locate its errors
// without reading out of bounds and answer, read straight from the text, exactly as it does
// from the tree parse_prefix builds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/json.hpp"

namespace {

using namespace kestrival;

enum class Shade { Light, Dark };
constexpr json::Variant<Shade> shades[] = {{"light", Shade::Light}, {"dark", Shade::Dark}};
json::Status read_json(json::Input in, Shade& out) {
  return json::read_unit_variant(in, out, shades);
}

struct Probe {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<Shade> shades;
  std::vector<Probe> children;
  bool operator==(const Probe&) const = default;
};

json::Status read_json(json::Input in, Probe& out) {
  return json::ObjectReader(in, "struct Probe")
      .required("name", out.name)
      .optional("count", out.count)
      .with_default("shades", out.shades, std::vector<Shade>{})
      .with_default("children", out.children, std::vector<Probe>{})
      .finish();
}

void check_round_trip(const json::Value& value, json::Layout layout) {
  const auto back = json::parse(json::to_string(value, {layout, false}));
  if (!back || !(*back == value)) std::abort();
}

// Sorting is stable and idempotent: the sorted text of the sorted text is the same.
void check_sorted(const json::Value& value) {
  const std::string sorted = json::to_string(value, {json::Layout::Compact, true});
  const auto back = json::parse(sorted);
  if (!back || json::to_string(*back, {json::Layout::Compact, true}) != sorted) std::abort();
}

// Each float against strtod of its span: the same double, sign of zero included.
void check_floats(const json::Value& value, std::string_view text) {
  if (const auto* list = value.get_array()) {
    for (const auto& element : *list)
      check_floats(element, text);
  } else if (const auto* members = value.get_object()) {
    for (const auto& member : *members)
      check_floats(member.value, text);
  } else if (value.kind() == json::Kind::Float) {
    const json::Span span = value.span();
    const std::string number(text.substr(span.begin, span.end - span.begin));
    const double expected = std::strtod(number.c_str(), nullptr);
    const double got = *value.get_f64();
    if (std::isinf(expected) || std::memcmp(&expected, &got, sizeof got) != 0) std::abort();
  }
}

Result<Probe, json::Error> read_prefix_tree(std::string_view text) {
  const json::Prefix prefix = json::parse_prefix(text);
  Probe out;
  auto status = read_json(json::Input::from_text(prefix.value, text), out);
  if (auto error = json::first_error(prefix, std::move(status))) return fail(std::move(*error));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (value) {
    check_round_trip(*value, json::Layout::Compact);
    check_round_trip(*value, json::Layout::Pretty);
    check_sorted(*value);
    check_floats(*value, text);
    const json::Value canonical = value->canonical();
    if (!(canonical.canonical() == canonical)) std::abort();
  }
  const auto probe = json::read_text<Probe>(text);
  if (!probe) {
    const auto& location = probe.error().location;
    if (location && location->line > size + 1) std::abort();
  }
  const auto tree = read_prefix_tree(text);
  if (probe.has_value() != tree.has_value()) std::abort();
  if (probe ? !(*probe == *tree) : !(probe.error() == tree.error())) std::abort();
  return 0;
}
