/*
 * Turns the JSON arguments of a command into typed values, or into an error text that names the
 * command and the key. The readers share one pattern: look the key up, hand its value to the JSON
 * reader and wrap a failure with invalid_args.
 */
#include <fmt/format.h>

#include "kestrival/shell/commands.hpp"

namespace kestrival::shell::commands {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string state_not_managed(std::string_view command) {
  return fmt::format("state `AppState` not managed for command `{}`: the engine has not started",
                     command);
}

// Arguments that are not an object count as a bytes payload. The pointer returned leads into the
// reader's arguments, so it must not outlive them. A key whose value is null is still found here,
// and the typed read decides whether null will do.
Result<const json::Value*, std::string> ArgReader::required(std::string_view key) const {
  if (!args_.is_object()) return fail(invalid_args(command_, key, bytes_payload(command_, key)));
  const auto* value = args_.find(key);
  // The reason is nested in the general text: for command c and key k it reads "invalid args `k`
  // for command `c`: command c missing required key k".
  if (!value) return fail(invalid_args(command_, key, missing_key(command_, key)));
  return value;
}

std::string ArgReader::rejected(std::string_view key, const json::Error& error) const {
  return invalid_args(command_, key, error.display());
}

Result<std::string, std::string> ArgReader::string(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(std::move(value.error()));
  std::string out;
  if (auto status = json::read_json(json::Input::from_value(**value), out); !status)
    return fail(rejected(key, status.error()));
  return out;
}

Result<bool, std::string> ArgReader::boolean(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(std::move(value.error()));
  bool out = false;
  if (auto status = json::read_json(json::Input::from_value(**value), out); !status)
    return fail(rejected(key, status.error()));
  return out;
}

Result<std::optional<std::uint8_t>, std::string> ArgReader::optional_u8(
    std::string_view key) const {
  if (!args_.is_object()) return fail(invalid_args(command_, key, bytes_payload(command_, key)));
  const auto* value = args_.find(key);
  std::optional<std::uint8_t> out;
  // Here a missing key is a valid, empty answer, which is why required() is not used. Arguments
  // that are not an object still fail, as does a value the JSON reader refuses.
  if (!value) return out;
  if (auto status = json::read_json(json::Input::from_value(*value), out); !status)
    return fail(rejected(key, status.error()));
  return out;
}

Result<core::config::AppConfig, std::string> ArgReader::config(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(std::move(value.error()));
  core::config::AppConfig out;
  if (auto status = core::config::read_json(json::Input::from_value(**value), out); !status)
    return fail(rejected(key, status.error()));
  return out;
}

// Returns a copy without checking its type, so the caller may keep it after the arguments are gone
// and must check its shape itself.
Result<json::Value, std::string> ArgReader::any(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(std::move(value.error()));
  return **value;
}

}  // namespace kestrival::shell::commands
