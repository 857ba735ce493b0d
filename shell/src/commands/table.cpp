#include <fmt/format.h>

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

constexpr std::array<CommandInfo, 30> table = {{
    {.name = "get_snapshot",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.get_snapshot(); }},
    {.name = "wechat_audio_output",
     .reads_state = false,
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.wechat_audio_output(); }},
    {.name = "open_wechat_driver_page",
     .runs = Runs::InPlace,
     .reads_state = false,
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate) { return b.open_wechat_driver_page(); }},
    {.name = "get_hud_view",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) -> Outcome {
       auto text = b.get_hud_view();
       if (!text) return fail(std::move(text.error()));
       return json::value_from_written(*text);
     },
     .write = [](CommandBodies& b, const ArgReader&) { return b.get_hud_view(); }},
    {.name = "list_recordings",
     .debug_only = true,
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate gate) { return gate(b, [&b] { return b.list_recordings(); }); }},
    {.name = "connect_device",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.connect_device(); }},
    {.name = "touchpad_gain",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(address, a.string("address"));
       KESTRIVAL_READ(gain, a.optional_u8("gain"));
       return b.touchpad_gain(std::move(address), gain);
     }},
    {.name = "disconnect_device",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.disconnect_device(); }},
    {.name = "update_config",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(config, a.config("config"));
       return b.update_config(std::move(config));
     }},
    {.name = "patch_config",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(patch, a.any("patch"));
       return b.patch_config(std::move(patch));
     }},
    {.name = "retranscribe_recording",
     .debug_only = true,
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate gate) -> Outcome {
       KESTRIVAL_READ(name, a.string("name"));
       KESTRIVAL_READ(auto_paste, a.boolean("autoPaste"));
       return gate(b, [&] { return b.retranscribe_recording(std::move(name), auto_paste); });
     }},
    {.name = "delete_recording",
     .debug_only = true,
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate gate) -> Outcome {
       KESTRIVAL_READ(name, a.string("name"));
       return gate(b, [&] { return b.delete_recording(std::move(name)); });
     }},
    {.name = "copy_text",
     .reads_state = false,
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(text, a.string("text"));
       return b.copy_text(std::move(text));
     }},
    {.name = "open_recordings_dir",
     .debug_only = true,
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate gate) { return gate(b, [&b] { return b.open_recordings_dir(); }); }},
    {.name = "open_accessibility_settings",
     .reads_state = false,
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate) { return b.open_accessibility_settings(); }},
    {.name = "open_input_monitoring_settings",
     .reads_state = false,
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate) { return b.open_input_monitoring_settings(); }},
    {.name = "download_local_model",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.download_local_model(); }},
    {.name = "start_ble_ota",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(path, a.string("firmwarePath"));
       return b.start_ble_ota(std::move(path));
     }},
    {.name = "enable_native_ime",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.enable_native_ime(); }},
    {.name = "dismiss_hud",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.dismiss_hud(); }},
    {.name = "execute_voice_macro",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(id, a.string("macroId"));
       return b.execute_voice_macro(std::move(id));
     }},
    {.name = "test_voice_macro_utterance",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(utterance, a.string("utterance"));
       KESTRIVAL_READ(execute, a.boolean("execute"));
       return b.test_voice_macro_utterance(std::move(utterance), execute);
     }},
    {.name = "reset_default_macros",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.reset_default_macros(); }},
    {.name = "clear_logs",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.clear_logs(); }},
    {.name = "read_device_firmware_versions",
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate) { return b.read_device_firmware_versions(); }},
    {.name = "check_firmware_update",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(product, a.string("product"));
       return b.check_firmware_update(std::move(product));
     }},
    {.name = "start_cloud_firmware_update",
     .run = [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(product, a.string("product"));
       return b.start_cloud_firmware_update(std::move(product));
     }},
    {.name = "check_app_update",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.check_app_update(); }},
    {.name = "install_app_update",
     .run = [](CommandBodies& b, const ArgReader&, GuardGate) { return b.install_app_update(); }},
    {.name = "install_wechat_audio_driver",
     .reads_state = false,
     .run = [](CommandBodies& b, const ArgReader&,
               GuardGate) { return b.install_wechat_audio_driver(); }},
}};

#undef KESTRIVAL_READ

}  // namespace

std::span<const CommandInfo> command_table() {
  return table;
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& info : table)
    if (info.name == name) return &info;
  return nullptr;
}

std::optional<CommandDispatcher::Runs> Dispatcher::find(std::string_view command) const {
  const auto* info = find_command(command);
  if (!info) return std::nullopt;
  return info->runs;
}

Outcome Dispatcher::run(const Call& call) {
  const auto* info = find_command(call.command);
  if (!info) return fail(command_not_found(call.command));
  if (info->reads_state && !bodies_.has_state()) return fail(state_not_managed(call.command));
  return info->run(bodies_, ArgReader(call.command, call.args), GuardGate(info->debug_only));
}

WrittenOutcome Dispatcher::run_written(const Call& call) {
  const auto* info = find_command(call.command);
  if (!info || !info->write) return CommandDispatcher::run_written(call);
  if (info->reads_state && !bodies_.has_state()) return fail(state_not_managed(call.command));
  return info->write(bodies_, ArgReader(call.command, call.args));
}

}  // namespace kestrival::shell::commands
