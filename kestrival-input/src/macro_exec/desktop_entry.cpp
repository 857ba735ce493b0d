#include "kestrival/base/text.hpp"
#include "kestrival/input/desktop_apps.hpp"

namespace kestrival::input::desktop {
namespace {

struct EntryLine {
  std::string_view key;  // with its locale, "Name[zh_CN]"
  std::string_view value;
};

std::optional<EntryLine> key_value(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return EntryLine{text::trim(line.substr(0, equals)), text::trim(line.substr(equals + 1))};
}

bool is_name_key(std::string_view key) {
  return key == "Name" || (key.starts_with("Name[") && key.ends_with("]"));
}

}  // namespace

std::optional<std::vector<std::string>> application_names(std::string_view entry) {
  std::vector<std::string> names;
  bool in_entry_group = false;
  bool application = false;
  bool hidden = false;
  bool exec = false;
  while (!entry.empty()) {
    const std::size_t end = entry.find('\n');
    std::string_view line = text::trim(entry.substr(0, end));
    entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const auto pair = key_value(line);
    if (!in_entry_group || !pair) continue;
    if (pair->key == "Type") application = pair->value == "Application";
    if (pair->key == "Hidden") hidden = pair->value == "true";
    if (pair->key == "Exec") exec = !pair->value.empty();
    if (is_name_key(pair->key) && !pair->value.empty()) names.emplace_back(pair->value);
  }
  if (!application || hidden || !exec) return std::nullopt;
  return names;
}

}  // namespace kestrival::input::desktop
