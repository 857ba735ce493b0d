/*
 * Holds the table of shell commands and the Dispatcher that runs a call against it. A call goes
 * through in two stages: a row's read function takes the arguments and returns a bound call, and
 * invoking that bound call runs the body, so a rejected argument stops the command before its body
 * starts. Dispatcher looks the row up by name, checks for state where the row asks for it, reads,
 * applies the debug guard and then invokes. A row may also have a write function, which answers
 * run_written() with JSON text and skips the bound call.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kestrival/shell/commands.hpp"

namespace kestrival::shell::commands {

namespace {

using Runs = CommandDispatcher::Runs;

// Unwraps one read input or leaves the handler with its rejection.
#define KESTRIVAL_READ(var, expr)                              \
  auto var##_read = (expr);                                    \
  if (!var##_read) return fail(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// The row of a command without arguments.
template <Outcome (CommandBodies::*body)()>
Result<BoundCall, std::string> no_args(CommandBodies& bodies, const ArgReader&) {
  // The body is a template parameter, so each command gets its own function and the bound call has
  // only the reference to carry. That reference means `bodies` must outlive the bound call.
  return BoundCall([&bodies] { return (bodies.*body)(); });
}

// The size has to follow the rows: one row too many does not compile, but one too few leaves a
// default row at the end without an error. A new command needs the 30 raised along with its entry.
constexpr std::array<CommandInfo, 30> table = {{
    {.name = "get_snapshot", .read = no_args<&CommandBodies::get_snapshot>},
    {.name = "wechat_audio_output",
     .reads_state = false,
     .read = no_args<&CommandBodies::wechat_audio_output>},
    {.name = "open_wechat_driver_page",
     .runs = Runs::InPlace,
     .reads_state = false,
     .read = no_args<&CommandBodies::open_wechat_driver_page>},
    {.name = "get_hud_view",
     .read = [](CommandBodies& b, const ArgReader&) -> Result<BoundCall, std::string> {
       // The body gives its view as written text, while run() has to return a JSON value, so the
       // text is turned back into one here. The write entry of this row hands the text over as it
       // is and spares that step.
       return BoundCall([&b]() -> Outcome {
         auto text = b.get_hud_view();
         if (!text) return fail(std::move(text.error()));
         return json::value_from_written(*text);
       });
     },
     .write = [](CommandBodies& b, const ArgReader&) { return b.get_hud_view(); }},
    {.name = "list_recordings",
     .debug_only = true,
     .read = no_args<&CommandBodies::list_recordings>},
    {.name = "connect_device", .read = no_args<&CommandBodies::connect_device>},
    {.name = "touchpad_gain",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       // Arguments are read in turn and the first rejection is returned, so when both are bad the
       // caller hears about the address alone.
       KESTRIVAL_READ(address, a.string("address"));
       KESTRIVAL_READ(gain, a.optional_u8("gain"));
       // The lambda is mutable because it moves its own string on into the body. The bound call is
       // therefore good for one invocation: a second would pass on a string that was already moved
       // from.
       return BoundCall([&b, address = std::move(address), gain]() mutable {
         return b.touchpad_gain(std::move(address), gain);
       });
     }},
    {.name = "disconnect_device", .read = no_args<&CommandBodies::disconnect_device>},
    {.name = "update_config",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       // The whole configuration is moved from the reader's result into the closure and from there
       // into the body, so no step of this row copies it.
       KESTRIVAL_READ(config, a.config("config"));
       return BoundCall([&b, config = std::move(config)]() mutable {
         return b.update_config(std::move(config));
       });
     }},
    {.name = "patch_config",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(patch, a.any("patch"));
       return BoundCall(
           [&b, patch = std::move(patch)]() mutable { return b.patch_config(std::move(patch)); });
     }},
    {.name = "retranscribe_recording",
     .debug_only = true,
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(name, a.string("name"));
       // The key is spelled as the caller sends it, autoPaste, and differs from the local name;
       // renaming the variable must not change the key.
       KESTRIVAL_READ(auto_paste, a.boolean("autoPaste"));
       return BoundCall([&b, name = std::move(name), auto_paste]() mutable {
         return b.retranscribe_recording(std::move(name), auto_paste);
       });
     }},
    {.name = "delete_recording",
     .debug_only = true,
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(name, a.string("name"));
       return BoundCall(
           [&b, name = std::move(name)]() mutable { return b.delete_recording(std::move(name)); });
     }},
    {.name = "copy_text",
     .reads_state = false,
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(text, a.string("text"));
       return BoundCall(
           [&b, text = std::move(text)]() mutable { return b.copy_text(std::move(text)); });
     }},
    {.name = "open_recordings_dir",
     .debug_only = true,
     .read = no_args<&CommandBodies::open_recordings_dir>},
    {.name = "open_accessibility_settings",
     .reads_state = false,
     .read = no_args<&CommandBodies::open_accessibility_settings>},
    {.name = "open_input_monitoring_settings",
     .reads_state = false,
     .read = no_args<&CommandBodies::open_input_monitoring_settings>},
    {.name = "download_local_model", .read = no_args<&CommandBodies::download_local_model>},
    {.name = "start_ble_ota",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(path, a.string("firmwarePath"));
       return BoundCall(
           [&b, path = std::move(path)]() mutable { return b.start_ble_ota(std::move(path)); });
     }},
    {.name = "enable_native_ime", .read = no_args<&CommandBodies::enable_native_ime>},
    {.name = "dismiss_hud", .read = no_args<&CommandBodies::dismiss_hud>},
    {.name = "execute_voice_macro",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(id, a.string("macroId"));
       return BoundCall(
           [&b, id = std::move(id)]() mutable { return b.execute_voice_macro(std::move(id)); });
     }},
    {.name = "test_voice_macro_utterance",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(utterance, a.string("utterance"));
       // Both arguments are read before anything is bound, so a bad execute flag stops the command
       // even when the utterance was read well.
       KESTRIVAL_READ(execute, a.boolean("execute"));
       return BoundCall([&b, utterance = std::move(utterance), execute]() mutable {
         return b.test_voice_macro_utterance(std::move(utterance), execute);
       });
     }},
    {.name = "reset_default_macros", .read = no_args<&CommandBodies::reset_default_macros>},
    {.name = "clear_logs", .read = no_args<&CommandBodies::clear_logs>},
    {.name = "read_device_firmware_versions",
     .read = no_args<&CommandBodies::read_device_firmware_versions>},
    {.name = "check_firmware_update",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(product, a.string("product"));
       return BoundCall([&b, product = std::move(product)]() mutable {
         return b.check_firmware_update(std::move(product));
       });
     }},
    {.name = "start_cloud_firmware_update",
     .read = [](CommandBodies& b, const ArgReader& a) -> Result<BoundCall, std::string> {
       KESTRIVAL_READ(product, a.string("product"));
       return BoundCall([&b, product = std::move(product)]() mutable {
         return b.start_cloud_firmware_update(std::move(product));
       });
     }},
    {.name = "check_app_update", .read = no_args<&CommandBodies::check_app_update>},
    {.name = "install_app_update", .read = no_args<&CommandBodies::install_app_update>},
    {.name = "install_wechat_audio_driver",
     .reads_state = false,
     .read = no_args<&CommandBodies::install_wechat_audio_driver>},
}};

#undef KESTRIVAL_READ

// The written path reads and runs in one step, which leaves no place for the guard.
static_assert(std::none_of(table.begin(), table.end(),
                           [](const CommandInfo& row) { return row.debug_only && row.write; }));

}  // namespace

// The mode is asked for at each call and not kept here, so the answer is the one that holds when
// the command is about to run.
Result<void, std::string> require_debug_history(CommandBodies& bodies) {
  if (!bodies.debug_mode()) return fail(std::string(debug_history_only));
  return {};
}

// The span views a constant with static lifetime, so callers may keep it.
std::span<const CommandInfo> command_table() {
  return table;
}

// Compares names exactly, row by row, and returns the first match, so a second row with the same
// name would never be reached. The pointer leads into the constant table and stays valid; null
// means that no row has the name.
const CommandInfo* find_command(std::string_view name) {
  for (const auto& info : table)
    if (info.name == name) return &info;
  return nullptr;
}

// Tells the caller how the command is to be run without reading its arguments:
// open_wechat_driver_page gives InPlace, an unknown name gives nullopt.
std::optional<CommandDispatcher::Runs> Dispatcher::find(std::string_view command) const {
  const auto* info = find_command(command);
  if (!info) return std::nullopt;
  return info->runs;
}

// The order of the checks decides which error a caller sees: unknown name, missing state, bad
// argument, then debug mode. For example, delete_recording with a rejected name and debug mode off
// fails with the argument's error, not with the debug one.
Outcome Dispatcher::run(const Call& call) {
  const auto* info = find_command(call.command);
  if (!info) return fail(command_not_found(call.command));
  if (info->reads_state && !bodies_.has_state()) return fail(state_not_managed(call.command));
  // The reader is a temporary that is gone after this statement, so a read function has to move or
  // copy what it needs into the bound call and must not keep a reference to the reader.
  auto bound = info->read(bodies_, ArgReader(call.command, call.args));
  if (!bound) return fail(std::move(bound.error()));
  if (info->debug_only) {
    auto allowed = require_debug_history(bodies_);
    if (!allowed) return fail(std::move(allowed.error()));
  }
  return (*bound)();
}

// Unknown names and rows without a write function are left to the base class. The state check is
// repeated here because this path does not pass through run().
WrittenOutcome Dispatcher::run_written(const Call& call) {
  const auto* info = find_command(call.command);
  if (!info || !info->write) return CommandDispatcher::run_written(call);
  if (info->reads_state && !bodies_.has_state()) return fail(state_not_managed(call.command));
  return info->write(bodies_, ArgReader(call.command, call.args));
}

}  // namespace kestrival::shell::commands
