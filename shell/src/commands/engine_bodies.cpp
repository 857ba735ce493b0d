/*
 * Carries out the commands of the user interface by calling the engine, the host or the updater
 * and turning the result into JSON. A command that needs the engine takes a copy of its handle
 * under the lock and works with the lock released; the HUD view is the exception. Platform calls
 * that may block run on the pool while the command waits under the shared context. Success with
 * nothing to report is a JSON null, and failure is a text. The engine must be registered before a
 * command asks for it.
 */
#include "kestrival/shell/engine_bodies.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "kestrival/base/text.hpp"
#include "kestrival/core/engine/control/commands.hpp"
#include "kestrival/core/engine/control/config_commit.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/control/probes.hpp"
#include "kestrival/core/engine/flows/firmware.hpp"
#include "kestrival/core/engine/flows/model_install.hpp"
#include "kestrival/core/engine/flows/recordings.hpp"
#include "kestrival/core/engine/stream/retranscribe.hpp"
#include "kestrival/core/wechat/device.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/permissions.hpp"

namespace kestrival::shell {

namespace {

template <class T>
json::Value answer(const T& record) {
  return json::to_value(record);
}

// Passes an error text on unchanged and turns a value into JSON, for engine calls whose result is
// a record.
template <class T>
Outcome answer_or_text(Result<T, std::string> result) {
  if (!result) return fail(std::move(result.error()));
  return answer(*result);
}

}  // namespace

// Replaces a handle registered earlier. Copies already handed out keep referring to the engine
// they came from.
void EngineBodies::register_state(core::engine::KestrivalEngine engine) {
  std::lock_guard lock(mutex_);
  engine_.emplace(std::move(engine));
}

// Empty until an engine is registered, so unlike engine() it may be called at any time; the
// runtime's shutdown relies on that.
std::optional<core::engine::KestrivalEngine> EngineBodies::state() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

bool EngineBodies::has_state() const {
  std::lock_guard lock(mutex_);
  return engine_.has_value();
}

// Returns a copy so that the lock is released before the engine is called, and a slow command does
// not hold up the others. Calling it before register_state() would read an empty optional, which
// is undefined behaviour.
core::engine::KestrivalEngine EngineBodies::engine() const {
  std::lock_guard lock(mutex_);
  return *engine_;  // the dispatcher checked has_state() first
}

bool EngineBodies::debug_mode() {
  return engine().current_config().debug_mode;
}

Outcome EngineBodies::get_snapshot() {
  return answer(core::engine::fresh_snapshot(engine(), ctx_));
}

Outcome EngineBodies::list_recordings() {
  return answer(core::engine::list_recordings(engine(), ctx_));
}

Outcome EngineBodies::delete_recording(std::string name) {
  auto done = core::engine::delete_recording(engine(), name);
  if (!done) return fail(std::move(done.error()));
  return json::Value(nullptr);
}

Outcome EngineBodies::download_local_model() {
  auto done = core::engine::download_local_model(engine(), ctx_);
  if (!done) return fail(std::move(done.error()));
  return json::Value(nullptr);
}

Outcome EngineBodies::connect_device() {
  core::engine::connect(engine(), ctx_);
  return json::Value(nullptr);
}

Outcome EngineBodies::disconnect_device() {
  core::engine::disconnect(engine(), ctx_);
  return json::Value(nullptr);
}

Outcome EngineBodies::touchpad_gain(std::string address, std::optional<std::uint8_t> gain) {
  auto got = core::engine::touchpad_gain(engine(), ctx_, address, gain);
  if (!got) return fail(std::move(got.error()));
  return json::Value(*got);
}

Outcome EngineBodies::update_config(core::config::AppConfig config) {
  return answer_or_text(core::engine::update_config(engine(), ctx_, std::move(config)));
}

Outcome EngineBodies::patch_config(json::Value patch) {
  return answer_or_text(core::engine::patch_config(engine(), ctx_, std::move(patch)));
}

// Takes the same path as a patch from the user, so the defaults are committed and answered in the
// same way.
Outcome EngineBodies::reset_default_macros() {
  return answer_or_text(
      core::engine::patch_config(engine(), ctx_, core::engine::default_macros_patch()));
}

Outcome EngineBodies::enable_native_ime() {
  return answer_or_text(core::engine::enable_native_ime(engine(), ctx_));
}

// Hides the window only if it exists and ignores a failed hide, so the command still succeeds once
// the engine has been told.
Outcome EngineBodies::dismiss_hud() {
  core::engine::dismiss_hud(engine());
  // Without waiting for the HUD event the forwarder acts on.
  if (ports_.host->windows().exists(hud_window)) (void)ports_.host->windows().hide(hud_window);
  return json::Value(nullptr);
}

Outcome EngineBodies::execute_voice_macro(std::string macro_id) {
  auto done = core::engine::execute_macro_by_id(engine(), ctx_, macro_id);
  if (!done) return fail(std::move(done.error()));
  return json::Value(std::move(*done));
}

Outcome EngineBodies::test_voice_macro_utterance(std::string utterance, bool execute) {
  return answer_or_text(core::engine::test_macro_utterance(engine(), ctx_, utterance, execute));
}

Outcome EngineBodies::clear_logs() {
  return answer(core::engine::clear_logs(engine()));
}

// Returns finished JSON text instead of a value, which spares building a tree only to write it out
// again.
WrittenOutcome EngineBodies::get_hud_view() {
  std::string text;
  json::Writer w(text);
  // Written through the registered handle, not a copy of it: a copy is a dozen shared counts to
  // take and give back, and the HUD asks many times a second. The bodies' lock is only ever held
  // to reach the handle, so holding it over the engine's read lock blocks no one for long.
  std::lock_guard lock(mutex_);
  engine_->write_hud_view(w);  // the dispatcher checked has_state() first
  return text;
}

Outcome EngineBodies::retranscribe_recording(std::string name, bool auto_paste) {
  auto done = core::engine::retranscribe(engine(), name, auto_paste);
  if (!done) return fail(std::move(done.error()));
  return json::Value(nullptr);
}

Outcome EngineBodies::copy_text(std::string text) {
  auto* clipboard = ports_.clipboard;
  // Writing the clipboard may block, so it runs on the pool. The job owns the text, because the
  // wait can end with the context while the job still runs; the clipboard is only borrowed and
  // must outlive the job.
  auto job = ports_.pool->spawn_blocking(
      [clipboard, text = std::move(text)] { return input::copy_to_clipboard(*clipboard, text); });
  auto done = job.wait(ctx_);
  // There are two layers of failure: the outer one means the job gave no result, and the inner one
  // is the clipboard's own error.
  if (!done) return fail(sync::display(done.error()));
  if (!*done) return fail(input::display(done->error()));
  return json::Value(nullptr);
}

Outcome EngineBodies::open_recordings_dir() {
  const std::filesystem::path dir = engine().current_config().recordings_dir;
  // The error code keeps a failure from being thrown. It is not reported here, since a folder that
  // cannot be made shows up when it is opened.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  auto opened = ports_.host->opener().open(text::lossy_utf8(dir.native()));
  if (!opened) return fail(fmt::format("打开录音目录失败: {}", opened.error()));
  return json::Value(nullptr);
}

Outcome EngineBodies::open_accessibility_settings() {
  auto* keyboard = ports_.keyboard;
  // Runs on the pool like the clipboard write. The result of the request is dropped, so the
  // command succeeds whatever the user or the system answers.
  auto job = ports_.pool->spawn_blocking(
      [keyboard] { return input::request_accessibility_permission(*keyboard); });
  (void)job.wait(ctx_);  // the next snapshot shows the permission
  return json::Value(nullptr);
}

Outcome EngineBodies::open_input_monitoring_settings() {
  auto opened = ports_.host->opener().open(input_monitoring_settings_link);
  if (!opened) return fail(fmt::format("打开系统设置失败: {}", opened.error()));
  return json::Value(nullptr);
}

Outcome EngineBodies::wechat_audio_output() {
  // The job holds its own shared handle, so the audio host stays alive even if the wait ends
  // before the job does.
  auto host = ports_.audio_out;
  auto job =
      ports_.pool->spawn_blocking([host] { return core::wechat::wechat_audio_output(*host); });
  auto done = job.wait(ctx_);
  if (!done) return fail(sync::display(done.error()));
  if (!*done) return fail(std::move(done->error()));
  return json::Value(std::move(**done));
}

Outcome EngineBodies::install_wechat_audio_driver() {
  auto done = ports_.driver_installer->install(ctx_);
  if (!done) return fail(std::move(done.error()));
  return json::Value(std::move(*done));
}

Outcome EngineBodies::open_wechat_driver_page() {
  auto opened = ports_.host->opener().open(ports_.driver_settings.page_url);
  if (!opened) return fail(std::move(opened.error()));
  return json::Value(nullptr);
}

// Reads the current config on each call, so a changed address or channel counts from the next
// check. The moves empty only the local copy.
updater::UpdateSettings EngineBodies::update_settings() const {
  auto config = engine().current_config();
  return {std::move(config.cloud_base_url), std::move(config.update_channel),
          std::move(config.install_id)};
}

Outcome EngineBodies::check_app_update() {
  // A null section is passed on as a null pointer, so the updater can tell a missing section from
  // a present one.
  const auto* section = ports_.updater_section.is_null() ? nullptr : &ports_.updater_section;
  auto offered =
      updater::check_app_update(ctx_, update_settings(), section, ports_.updater_options);
  if (!offered) return fail(std::move(offered.error()));
  // No offer is not an error: the caller gets null when there is nothing to install, a record when
  // there is, and a text when the check failed.
  if (!*offered) return json::Value(nullptr);
  return answer(**offered);
}

Outcome EngineBodies::install_app_update() {
  const auto* section = ports_.updater_section.is_null() ? nullptr : &ports_.updater_section;
  Host& host = *ports_.host;
  // Progress is sent to all windows while the installation runs. Without a restart action an empty
  // function stands in, because calling an unset std::function throws.
  auto installed = updater::install_app_update(
      ctx_, update_settings(), section,
      [&host](const updater::Progress& progress) {
        host.emitter().emit_all(updater::kProgressEvent, json::to_value(progress));
      },
      ports_.restart ? ports_.restart : [] {}, ports_.updater_options);
  if (!installed) return fail(std::move(installed.error()));
  return json::Value(nullptr);
}

// Passes on only the version from the probe; the rest of its result is dropped.
Outcome EngineBodies::read_device_firmware_versions() {
  auto probe = core::engine::probe_firmware(engine(), ctx_);
  return answer(core::update::DeviceFirmwareVersions{std::move(probe.version)});
}

Outcome EngineBodies::check_firmware_update(std::string product) {
  // One handle serves both the gate and the check, so both work on the same engine.
  const auto engine = this->engine();
  const std::string base = engine.current_config().cloud_base_url;
  // The gate only refuses; the check reads the base again from the engine's own copy.
  if (auto gate = updater::resolve_cloud_base(base); !gate) return fail(std::move(gate.error()));
  auto checked = core::engine::check_for_device(engine, ctx_, product);
  if (!checked) return fail(std::move(checked.error()));
  return answer(checked->info);
}

Outcome EngineBodies::start_cloud_firmware_update(std::string product) {
  const auto engine = this->engine();
  const std::string base = engine.current_config().cloud_base_url;
  // Refuses an address the updater does not accept before the engine is asked to start anything,
  // so a refusal leaves no update begun.
  if (auto gate = updater::resolve_cloud_base(base); !gate) return fail(std::move(gate.error()));
  return answer_or_text(core::engine::start_cloud_firmware_update(engine, ctx_, product));
}

Outcome EngineBodies::start_ble_ota(std::string firmware_path) {
  auto slots = core::engine::start_ble_ota(engine(), ctx_, firmware_path);
  // This error is a transport value and not a text, so it is put into words here instead of going
  // through answer_or_text.
  if (!slots) return fail(transport::to_string(slots.error()));
  return answer(*slots);
}

}  // namespace kestrival::shell
