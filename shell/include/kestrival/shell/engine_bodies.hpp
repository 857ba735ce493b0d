// The command bodies of the client: each hands its call to the engine, a platform port or the
// desktop, and turns the result into the command's JSON answer or its rejection text.
//
// The engine is the application state: registered once at set-up, read by every command but the
// six that need only the desktop's ports (WeChat output and driver, clipboard, accessibility and
// input-monitoring settings).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/platform/clipboard.hpp"
#include "kestrival/platform/keyboard.hpp"
#include "kestrival/shell/audio_driver.hpp"
#include "kestrival/shell/commands.hpp"
#include "kestrival/shell/host.hpp"
#include "kestrival/shell/updater.hpp"

namespace kestrival::shell {

// The System Settings panes the two settings commands open.
inline constexpr std::string_view accessibility_settings_link =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view input_monitoring_settings_link =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// What the bodies reach besides the engine. Each must outlive the bodies.
struct ShellPorts {
  Host* host = nullptr;
  platform::Clipboard* clipboard = nullptr;
  platform::Keyboard* keyboard = nullptr;
  std::shared_ptr<platform::audio_out::Host> audio_out = {};
  sync::BlockingPool* pool = nullptr;
  audio_driver::DriverInstaller* driver_installer = nullptr;
  audio_driver::DriverSettings driver_settings = {};
  // The self-update: the shell configuration's "updater" section, the mechanism's environment,
  // and the restart that follows an installed update (it ends the process in the client).
  json::Value updater_section = json::Value(nullptr);
  updater::MechanismOptions updater_options = {};
  std::function<void()> restart = {};
};

class EngineBodies final : public commands::CommandBodies {
 public:
  // `ctx` bounds every wait of a body (its stop ends the bodies that wait).
  EngineBodies(sync::Context ctx, ShellPorts ports)
      : ctx_(std::move(ctx)), ports_(std::move(ports)) {}

  // Registers the application state; once, at set-up.
  void register_state(core::engine::KestrivalEngine engine);
  // The registered engine; none before set-up.
  [[nodiscard]] std::optional<core::engine::KestrivalEngine> state() const;

  bool has_state() const override;
  bool debug_mode() override;

  Outcome get_snapshot() override;
  Outcome wechat_audio_output() override;
  Outcome open_wechat_driver_page() override;
  WrittenOutcome get_hud_view() override;
  Outcome list_recordings() override;
  Outcome connect_device() override;
  Outcome touchpad_gain(std::string address, std::optional<std::uint8_t> gain) override;
  Outcome disconnect_device() override;
  Outcome update_config(core::config::AppConfig config) override;
  Outcome patch_config(json::Value patch) override;
  Outcome retranscribe_recording(std::string name, bool auto_paste) override;
  Outcome delete_recording(std::string name) override;
  Outcome copy_text(std::string text) override;
  Outcome open_recordings_dir() override;
  Outcome open_accessibility_settings() override;
  Outcome open_input_monitoring_settings() override;
  Outcome download_local_model() override;
  Outcome start_ble_ota(std::string firmware_path) override;
  Outcome enable_native_ime() override;
  Outcome dismiss_hud() override;
  Outcome execute_voice_macro(std::string macro_id) override;
  Outcome test_voice_macro_utterance(std::string utterance, bool execute) override;
  Outcome reset_default_macros() override;
  Outcome clear_logs() override;
  Outcome read_device_firmware_versions() override;
  Outcome check_firmware_update(std::string product) override;
  Outcome start_cloud_firmware_update(std::string product) override;
  Outcome check_app_update() override;
  Outcome install_app_update() override;
  Outcome install_wechat_audio_driver() override;

 private:
  [[nodiscard]] core::engine::KestrivalEngine engine() const;
  [[nodiscard]] updater::UpdateSettings update_settings() const;

  sync::Context ctx_;
  ShellPorts ports_;
  mutable std::mutex mutex_;
  std::optional<core::engine::KestrivalEngine> engine_;
};

}  // namespace kestrival::shell
