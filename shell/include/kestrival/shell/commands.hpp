// The command table: the 30 commands the pages call, how their arguments are read and how a call
// reaches its body. The bodies sit behind CommandBodies, so the table and its argument reader
// are the same whatever carries the bodies out (the engine in the client).
//
// A call's inputs are read in a fixed order, and the first that cannot be read rejects the call
// before its body runs: the application state first where the command uses it, then the
// arguments in table order, then, for the debug-only commands, the debug-history guard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/shell/bridge.hpp"

namespace kestrival::shell::commands {

// The rejection texts of the argument reader, the state store and the guard.
inline constexpr std::string_view debug_history_only = "语音历史仅在调试模式中可用";
// "invalid args `{key}` for command `{command}`: {reason}".
[[nodiscard]] std::string invalid_args(std::string_view command, std::string_view key,
                                       std::string_view reason);
// "command {command} missing required key {key}".
[[nodiscard]] std::string missing_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload".
[[nodiscard]] std::string bytes_payload(std::string_view command, std::string_view key);
// The state store's text when a command runs before the engine is registered.
[[nodiscard]] std::string state_not_managed(std::string_view command);

// Reads the named arguments of one call. Arguments that are not a JSON object stand for a raw
// byte payload, which carries no keys.
class ArgReader {
 public:
  ArgReader(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  [[nodiscard]] Result<std::string, std::string> string(std::string_view key) const;
  [[nodiscard]] Result<bool, std::string> boolean(std::string_view key) const;
  // Absent and null are both none; otherwise an integer 0 to 255.
  [[nodiscard]] Result<std::optional<std::uint8_t>, std::string> optional_u8(
      std::string_view key) const;
  // A whole configuration record as its JSON reader accepts it.
  [[nodiscard]] Result<core::config::AppConfig, std::string> config(std::string_view key) const;
  // Any JSON value, null included.
  [[nodiscard]] Result<json::Value, std::string> any(std::string_view key) const;

 private:
  // The value under `key`, or the missing-key or bytes-payload rejection.
  [[nodiscard]] Result<const json::Value*, std::string> required(std::string_view key) const;
  [[nodiscard]] std::string rejected(std::string_view key, const json::Error& error) const;

  std::string_view command_;
  const json::Value& args_;
};

// What the commands do once their inputs are read. Each answer is the command's JSON answer or
// its rejection text. Called on a thread of the call's own, except open_wechat_driver_page,
// which is called on the main thread.
class CommandBodies {
 public:
  virtual ~CommandBodies() = default;

  // Whether the application state (the engine) is registered.
  [[nodiscard]] virtual bool has_state() const = 0;
  // The debug-history guard: whether a snapshot taken now has debug mode on.
  [[nodiscard]] virtual bool debug_mode() = 0;

  virtual Outcome get_snapshot() = 0;
  virtual Outcome wechat_audio_output() = 0;
  virtual Outcome open_wechat_driver_page() = 0;
  // Written as text: the record is written in any case, and a caller that sends text on takes
  // it as it is.
  virtual WrittenOutcome get_hud_view() = 0;
  virtual Outcome list_recordings() = 0;
  virtual Outcome connect_device() = 0;
  virtual Outcome touchpad_gain(std::string address, std::optional<std::uint8_t> gain) = 0;
  virtual Outcome disconnect_device() = 0;
  virtual Outcome update_config(core::config::AppConfig config) = 0;
  virtual Outcome patch_config(json::Value patch) = 0;
  virtual Outcome retranscribe_recording(std::string name, bool auto_paste) = 0;
  virtual Outcome delete_recording(std::string name) = 0;
  virtual Outcome copy_text(std::string text) = 0;
  virtual Outcome open_recordings_dir() = 0;
  virtual Outcome open_accessibility_settings() = 0;
  virtual Outcome open_input_monitoring_settings() = 0;
  virtual Outcome download_local_model() = 0;
  virtual Outcome start_ble_ota(std::string firmware_path) = 0;
  virtual Outcome enable_native_ime() = 0;
  virtual Outcome dismiss_hud() = 0;
  virtual Outcome execute_voice_macro(std::string macro_id) = 0;
  virtual Outcome test_voice_macro_utterance(std::string utterance, bool execute) = 0;
  virtual Outcome reset_default_macros() = 0;
  virtual Outcome clear_logs() = 0;
  virtual Outcome read_device_firmware_versions() = 0;
  virtual Outcome check_firmware_update(std::string product) = 0;
  virtual Outcome start_cloud_firmware_update(std::string product) = 0;
  virtual Outcome check_app_update() = 0;
  virtual Outcome install_app_update() = 0;
  virtual Outcome install_wechat_audio_driver() = 0;
};

// The guard of the debug-only commands: refuses with `debug_history_only` unless a snapshot
// taken now has debug mode on.
[[nodiscard]] Result<void, std::string> require_debug_history(CommandBodies& bodies);

// A call whose arguments have been read: running it runs the body.
using BoundCall = std::function<Outcome()>;

// One row of the table.
struct CommandInfo {
  std::string_view name;
  CommandDispatcher::Runs runs = CommandDispatcher::Runs::OnItsOwnThread;
  bool reads_state = true;  // the body uses the engine
  // The dispatcher runs require_debug_history between the arguments and the body.
  bool debug_only = false;
  // Reads the arguments in table order and binds them to the body.
  Result<BoundCall, std::string> (*read)(CommandBodies& bodies, const ArgReader& args) = nullptr;
  // The same answer as text, for the commands whose bodies write it; none for the others.
  WrittenOutcome (*write)(CommandBodies& bodies, const ArgReader& args) = nullptr;
};

// The 30 commands in the order of the handler list.
[[nodiscard]] std::span<const CommandInfo> command_table();
// The row whose name equals `name` byte for byte; none for any other name.
[[nodiscard]] const CommandInfo* find_command(std::string_view name);

// The table as the bridge's dispatcher.
class Dispatcher final : public CommandDispatcher {
 public:
  // `bodies` must outlive the dispatcher and every call it runs.
  explicit Dispatcher(CommandBodies& bodies) : bodies_(bodies) {}

  [[nodiscard]] std::optional<Runs> find(std::string_view command) const override;
  [[nodiscard]] Outcome run(const Call& call) override;
  [[nodiscard]] WrittenOutcome run_written(const Call& call) override;

 private:
  CommandBodies& bodies_;
};

}  // namespace kestrival::shell::commands
