// The configuration record, its file `config.json`, and patches by JSON object.
//
// JSON form: an object with the 16 keys below, always all written, in declaration order. When
// read, `recordings_dir`, `injection_mode`, `show_hud_on_record`, `auto_connect_on_launch` and
// `asr` are required (tested in that order); other absent keys take the values noted on the
// fields; unknown keys are skipped; the positional form (an array of up to 16 values) is read
// as well.
//
// Threads: the record has no lock of its own; whoever owns the current record guards it. The
// functions keep no state; load and save block on the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/asr/config.hpp"
#include "kestrival/asr/model_status.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/core/macros.hpp"
#include "kestrival/input/lib.hpp"

namespace kestrival::core::config {

enum class ThemeMode { System, Dark, Light };

// "system", "dark", "light".
std::string_view json_name(ThemeMode mode);
[[nodiscard]] json::Status read_json(json::Input in, ThemeMode& out);
void write_json(json::Writer& w, ThemeMode mode);

// The cloud update service's base URL of this build: no path, no trailing slash.
std::string default_cloud_base_url();
// "stable".
std::string default_update_channel();

// The current version of the built-in macro set merged into `voice_macros`.
inline constexpr std::uint32_t kMacroPresetVersion = 3;

struct DefaultDirs {
  std::filesystem::path recordings_dir;
  std::filesystem::path model_dir;
};

struct AppConfig {
  std::optional<std::string> ble_address;                                 // absent: none
  std::filesystem::path recordings_dir;                                   // required
  input::InjectionMode injection_mode = input::InjectionMode::NativeIme;  // required
  bool wechat_dictation = false;
  bool show_hud_on_record = true;      // required
  bool auto_connect_on_launch = true;  // required
  ThemeMode theme_mode = ThemeMode::System;
  bool debug_mode = false;
  bool voice_macros_enabled = true;
  std::uint32_t macro_preset_version = 0;        // absent: 0
  std::vector<macros::VoiceMacro> voice_macros;  // absent: the built-in macros
  asr::AsrConfig asr;                            // required
  std::string cloud_base_url;                    // absent: default_cloud_base_url()
  std::string update_channel;                    // absent: default_update_channel()
  std::string install_id;  // 32 lower-case hex digits once generated; absent: empty
  bool telemetry_enabled = true;

  bool operator==(const AppConfig&) const = default;

  // The default recordings and model folders (per-user data folder, or relative paths when
  // there is no home). Creates nothing.
  static DefaultDirs default_dirs();
  // The per-user configuration folder / "config.json", or "kestrival-config.json" without a
  // home. Computed afresh on every call.
  static std::filesystem::path config_file_path();

  // Never fails: a missing or damaged file gives the defaults (a damaged one is first copied to
  // "config.json.corrupt.bak"; when that copy fails the file is left alone and nothing is
  // saved). The warning about a damaged file shows none of its strings or numbers. Migrates legacy
  // values, and saves after the macro merge or a new install identity.
  static AppConfig load_or_default();
  // As load_or_default(), also giving the copy a damaged file was set aside to (none when the
  // file was read, missing, or could not be copied and so was left alone).
  static AppConfig load_or_default(std::optional<std::filesystem::path>& set_aside);
  // The theme of the stored record, as load_or_default() would give it, read before anything
  // else starts (the windows open in it): System when there is no readable record. Only reads.
  static ThemeMode stored_theme_mode();
  // Removes what saves of the configuration file and copies to its backup by other processes
  // left (their temporary files, holding the whole record and the cloud API key): see
  // fs::remove_foreign_temps, which keeps those of a client running beside this one.
  static void clear_save_leftovers();

  // Generates and saves an identity when `install_id` is blank; true when it did.
  bool ensure_identity();

  // Writes the pretty text atomically with mode 0600, creating missing folders owner-only. A
  // `config.json` that is a symbolic link stays one: its final target is replaced. Temporary
  // files that earlier saves of other processes left behind are removed (as
  // clear_save_leftovers). The error is the plain text of the failing
  // step.
  [[nodiscard]] Result<void, std::string> save() const;

  // This record with `patch` merged in: every patch key must exist at its place; objects merge
  // key by key, other values replace whole; the result is read back as a record.
  [[nodiscard]] Result<AppConfig, std::string> patched(json::Value patch) const;
};

[[nodiscard]] json::Status read_json(json::Input in, AppConfig& out);
// Precondition: check_writable(config) passed.
void write_json(json::Writer& w, const AppConfig& config);

// asr::kPathNotUtf8 when a path of the record is not UTF-8.
[[nodiscard]] Result<void, std::string> check_writable(const AppConfig& config);
// The writers, checked first: pretty text for the file, compact text for snapshots, a value
// for patches.
[[nodiscard]] Result<std::string, std::string> to_json_text(const AppConfig& config,
                                                            json::Layout layout);
[[nodiscard]] Result<json::Value, std::string> to_json_value(const AppConfig& config);

// Clears a development interpreter path that no longer exists, and points a managed model
// folder that lacks the model at the first candidate that has it (the default folder, then,
// with `search_dev_paths`, development checkouts around the executable and the working
// directory).
void resolve_local_asr_paths(asr::AsrConfig& asr, const std::filesystem::path& default_model_dir,
                             bool search_dev_paths = asr::kSearchDevPaths);

// The recursive step of AppConfig::patched.
[[nodiscard]] Result<void, std::string> merge(json::Value& target, const json::Value& patch);

}  // namespace kestrival::core::config
