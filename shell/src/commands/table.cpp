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
    {"get_snapshot", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.get_snapshot(); }},
    {"wechat_audio_output", Runs::OnItsOwnThread, false, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.wechat_audio_output(); }},
    {"open_wechat_driver_page", Runs::InPlace, false, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.open_wechat_driver_page(); }},
    {"get_hud_view", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) -> Outcome {
       auto text = b.get_hud_view();
       if (!text) return fail(std::move(text.error()));
       return json::value_from_written(*text);
     },
     [](CommandBodies& b, const ArgReader&) { return b.get_hud_view(); }},
    {"list_recordings", Runs::OnItsOwnThread, true, true,
     [](CommandBodies& b, const ArgReader&, GuardGate gate) {
       return gate(b, [&b] { return b.list_recordings(); });
     }},
    {"connect_device", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.connect_device(); }},
    {"touchpad_gain", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(address, a.string("address"));
       KESTRIVAL_READ(gain, a.optional_u8("gain"));
       return b.touchpad_gain(std::move(address), gain);
     }},
    {"disconnect_device", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.disconnect_device(); }},
    {"update_config", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(config, a.config("config"));
       return b.update_config(std::move(config));
     }},
    {"patch_config", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(patch, a.any("patch"));
       return b.patch_config(std::move(patch));
     }},
    {"retranscribe_recording", Runs::OnItsOwnThread, true, true,
     [](CommandBodies& b, const ArgReader& a, GuardGate gate) -> Outcome {
       KESTRIVAL_READ(name, a.string("name"));
       KESTRIVAL_READ(auto_paste, a.boolean("autoPaste"));
       return gate(b, [&] { return b.retranscribe_recording(std::move(name), auto_paste); });
     }},
    {"delete_recording", Runs::OnItsOwnThread, true, true,
     [](CommandBodies& b, const ArgReader& a, GuardGate gate) -> Outcome {
       KESTRIVAL_READ(name, a.string("name"));
       return gate(b, [&] { return b.delete_recording(std::move(name)); });
     }},
    {"copy_text", Runs::OnItsOwnThread, false, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(text, a.string("text"));
       return b.copy_text(std::move(text));
     }},
    {"open_recordings_dir", Runs::OnItsOwnThread, true, true,
     [](CommandBodies& b, const ArgReader&, GuardGate gate) {
       return gate(b, [&b] { return b.open_recordings_dir(); });
     }},
    {"open_accessibility_settings", Runs::OnItsOwnThread, false, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.open_accessibility_settings(); }},
    {"open_input_monitoring_settings", Runs::OnItsOwnThread, false, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) {
       return b.open_input_monitoring_settings();
     }},
    {"download_local_model", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.download_local_model(); }},
    {"start_ble_ota", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(path, a.string("firmwarePath"));
       return b.start_ble_ota(std::move(path));
     }},
    {"enable_native_ime", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.enable_native_ime(); }},
    {"dismiss_hud", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.dismiss_hud(); }},
    {"execute_voice_macro", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(id, a.string("macroId"));
       return b.execute_voice_macro(std::move(id));
     }},
    {"test_voice_macro_utterance", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(utterance, a.string("utterance"));
       KESTRIVAL_READ(execute, a.boolean("execute"));
       return b.test_voice_macro_utterance(std::move(utterance), execute);
     }},
    {"reset_default_macros", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.reset_default_macros(); }},
    {"clear_logs", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.clear_logs(); }},
    {"read_device_firmware_versions", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) {
       return b.read_device_firmware_versions();
     }},
    {"check_firmware_update", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(product, a.string("product"));
       return b.check_firmware_update(std::move(product));
     }},
    {"start_cloud_firmware_update", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader& a, GuardGate) -> Outcome {
       KESTRIVAL_READ(product, a.string("product"));
       return b.start_cloud_firmware_update(std::move(product));
     }},
    {"check_app_update", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.check_app_update(); }},
    {"install_app_update", Runs::OnItsOwnThread, true, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.install_app_update(); }},
    {"install_wechat_audio_driver", Runs::OnItsOwnThread, false, false,
     [](CommandBodies& b, const ArgReader&, GuardGate) { return b.install_wechat_audio_driver(); }},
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
