/*
 * Parses the text of a desktop entry into the fields used for matching. application_entry walks
 * the lines, feeds the pairs of the main group to an accumulator and decides at the end whether
 * they describe an application that can be offered. The Exec command is only checked for presence,
 * as the launcher hands the entry file itself to gio. The TryExec condition is left to the caller,
 * through try_exec_found.
 */
#include "kestrival/base/process.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/input/desktop_apps.hpp"

namespace kestrival::input::desktop {
namespace {

// Both views point into the text being parsed and are valid only as long as it is.
struct EntryLine {
  std::string_view key;  // with its locale, "Name[zh_CN]"
  std::string_view value;
};

std::optional<EntryLine> key_value(std::string_view line) {
  // Only the first "=" splits, so "Exec=env A=1 foo" keeps the value "env A=1 foo".
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return EntryLine{text::trim(line.substr(0, equals)), text::trim(line.substr(equals + 1))};
}

// `key` is `base` itself or one of its localised forms, "Name[zh_CN]" for "Name".
bool is_key(std::string_view key, std::string_view base) {
  if (!key.starts_with(base)) return false;
  key.remove_prefix(base.size());
  // "NameX" leaves "X" after the prefix and is refused.
  return key.empty() || (key.starts_with('[') && key.ends_with(']'));
}

// The items of a ";"-separated list, trimmed, empty ones left out.
std::vector<std::string_view> list_items(std::string_view list) {
  std::vector<std::string_view> items;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    if (const std::string_view item = text::trim(list.substr(0, end)); !item.empty())
      items.push_back(item);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return items;
}

// Collects one entry. A repeated Type, Hidden or Exec overrides the earlier one, while names and
// keywords accumulate and the settings mark, once set, stays.
struct EntryGroup {
  ApplicationEntry entry;
  bool application = false;
  bool hidden = false;
  bool exec = false;

  void take(const EntryLine& line) {
    if (line.key == "Type") application = line.value == "Application";
    if (line.key == "Hidden") hidden = line.value == "true";
    if (line.key == "Exec") exec = !line.value.empty();
    if (line.key == "TryExec") entry.try_exec = line.value;
    if (line.key == "Categories")
      for (std::string_view category : list_items(line.value))
        entry.settings = entry.settings || category == "Settings";
    // This must follow the assignments above: an empty Exec has to clear its flag, but an empty
    // name must not be stored.
    if (line.value.empty()) return;
    if (is_key(line.key, "Name")) entry.names.emplace_back(line.value);
    if (is_key(line.key, "GenericName")) entry.generic_names.emplace_back(line.value);
    if (is_key(line.key, "Keywords"))
      for (std::string_view word : list_items(line.value))
        entry.keywords.emplace_back(word);
  }
};

}  // namespace

std::optional<ApplicationEntry> application_entry(std::string_view text) {
  EntryGroup group;
  bool in_entry_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // Any other header ends collection, so the Name and Exec of a "[Desktop Action ...]" group
      // do not mix with the application's own.
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const auto pair = key_value(line);
    if (in_entry_group && pair) group.take(*pair);
  }
  // Judged only after the last line, because the keys may come in any order.
  if (!group.application || group.hidden || !group.exec) return std::nullopt;
  return std::move(group.entry);
}

bool try_exec_found(std::string_view try_exec) {
  // An entry without TryExec sets no condition.
  if (try_exec.empty()) return true;
  return process::Command(std::string(try_exec)).program_path().has_value();
}

}  // namespace kestrival::input::desktop
