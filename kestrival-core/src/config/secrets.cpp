#include "secrets.hpp"

#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::core::config {
namespace {

constexpr std::string_view kSecretKey = "cloud_api_key";
constexpr std::string_view kMask = "***";

// The forms in which the reader may quote a value: strings as they are and Debug-quoted, numbers
// as their source text and as the reader prints floats. Other values carry no secret.
void add_forms(const json::Value& value, std::string_view source, std::vector<std::string>& out) {
  if (const std::string* s = value.get_string()) {
    out.push_back(*s);
    const std::string quoted = text::debug_quote(*s);
    out.push_back(quoted.substr(1, quoted.size() - 2));
    return;
  }
  if (!value.is_number()) return;
  const json::Span span = value.span();
  if (span.known() && span.end <= source.size()) {
    out.emplace_back(source.substr(span.begin, span.end - span.begin));
  }
  if (auto f = value.get_f64(); f && value.kind() == json::Kind::Float) {
    std::string shown = json::format_f64(*f);
    out.push_back(shown);
    if (shown.ends_with(".0")) out.push_back(shown.substr(0, shown.size() - 2));
  }
}

void collect(const json::Value& value, std::string_view source, std::vector<std::string>& out) {
  if (const auto* members = value.get_object()) {
    for (const auto& member : *members) {
      if (member.key == kSecretKey) add_forms(member.value, source, out);
      collect(member.value, source, out);
    }
  } else if (const auto* elements = value.get_array()) {
    for (const auto& element : *elements)
      collect(element, source, out);
  }
}

void replace_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + kMask.size())) {
    text.replace(at, what.size(), kMask);
  }
}

}  // namespace

std::string without_secrets(std::string message, std::string_view source) {
  auto tree = json::parse(source);
  if (!tree) return message;  // a syntax error quotes no values
  std::vector<std::string> secrets;
  collect(*tree, source, secrets);
  for (const auto& secret : secrets) {
    if (!secret.empty()) replace_all(message, secret);
  }
  return message;
}

}  // namespace kestrival::core::config
