// The configuration file: where it lives, loading with fallbacks and migrations, the install
// identity, and atomic owner-only saves.
#include <cerrno>
#include <system_error>
#include <variant>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/config.hpp"
#include "stale_temps.hpp"

namespace kestrival::core::config {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLogTarget = "kestrival_core::config";

// What earlier versions wrote as the default update service.
constexpr std::string_view kLegacyCloudBaseUrl = "https://update.example.com";

// Far beyond any real configuration; a larger file is left alone rather than read.
constexpr std::uint64_t kMaxConfigBytes = 64ull << 20;

constexpr std::string_view kLeftAlone = "the file is left as it is and the defaults are not saved";

struct Missing {};
// A file that is there but gives no record. `bytes` is what could be read, kept for the backup.
struct Damaged {
  std::string reason;
  std::optional<std::string> bytes;
};
using Stored = std::variant<Missing, Damaged, AppConfig>;

Stored read_stored(const stdfs::path& path) {
  auto bytes = fs::read_text_file_bounded(path, kMaxConfigBytes);
  if (!bytes) {
    const fs::FsError& error = bytes.error();
    // ENOTDIR: a file stands where a folder on the way belongs, so there is no config file.
    if (error.kind == fs::FsError::Kind::Os &&
        (error.os_code == ENOENT || error.os_code == ENOTDIR))
      return Missing{};
    return Damaged{fs::display(error), std::nullopt};
  }
  if (!text::is_valid_utf8(*bytes)) {
    return Damaged{"stream did not contain valid UTF-8", std::move(*bytes)};
  }
  // The reason goes to the log, where no string or number of the file belongs: any of them may
  // be the cloud API key, also one misplaced in a positional form.
  auto record = json::read_text<AppConfig>(*bytes, json::Values::Masked);
  if (!record) return Damaged{record.error().display(), std::move(*bytes)};
  return std::move(*record);
}

stdfs::path backup_path(stdfs::path path) {
  return path.replace_extension("json.corrupt.bak");
}

// Copies a damaged file aside before the defaults may replace it; false when that failed, and
// then the file must stay as it is.
bool back_up(const stdfs::path& path, const Damaged& damaged) {
  const stdfs::path backup = backup_path(path);
  if (!damaged.bytes) {
    log::warn(kLogTarget, "failed to read config {}: {}; {}", path.string(), damaged.reason,
              kLeftAlone);
    return false;
  }
  // Owner-only: the file may hold the cloud API key.
  if (auto copied = fs::write_atomic_private(backup, *damaged.bytes); !copied) {
    log::warn(kLogTarget, "failed to parse config {}: {}; could not back it up to {} ({}); {}",
              path.string(), damaged.reason, backup.string(), fs::display(copied.error()),
              kLeftAlone);
    return false;
  }
  log::warn(kLogTarget, "failed to parse config {}: {}; backed up to {}", path.string(),
            damaged.reason, backup.string());
  return true;
}

AppConfig default_record(const DefaultDirs& dirs) {
  AppConfig config;
  config.recordings_dir = dirs.recordings_dir;
  config.macro_preset_version = kMacroPresetVersion;
  config.voice_macros = macros::default_voice_macros();
  config.asr = asr::AsrConfig::default_with_dirs(dirs.model_dir, std::nullopt);
  resolve_local_asr_paths(config.asr, dirs.model_dir);
  config.cloud_base_url = default_cloud_base_url();
  config.update_channel = default_update_channel();
  return config;
}

AppConfig migrate(AppConfig config, const DefaultDirs& dirs) {
  resolve_local_asr_paths(config.asr, dirs.model_dir);
  if (config.cloud_base_url == kLegacyCloudBaseUrl)
    config.cloud_base_url = default_cloud_base_url();
  if (config.macro_preset_version < kMacroPresetVersion) {
    macros::merge_missing_builtin_macros(config.voice_macros);
    config.macro_preset_version = kMacroPresetVersion;
    (void)config.save();  // retried by the next start while the stored version stays old
  }
  config.ensure_identity();
  return config;
}

// Beyond this a chain of symbolic links is taken for a loop (as the kernel's own limit).
constexpr int kMaxLinkHops = 40;

// The file a save replaces: the final target of a symbolic link, so that a link kept elsewhere (a
// dotfiles set-up) stays a link; the path itself otherwise.
stdfs::path save_target(const stdfs::path& path) {
  stdfs::path target = path;
  std::error_code ec;
  for (int hop = 0; hop < kMaxLinkHops && stdfs::is_symlink(target, ec); ++hop) {
    const stdfs::path next = stdfs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::string new_install_id() {
  return crypto::format_simple(crypto::uuid_v4());
}

}  // namespace

DefaultDirs AppConfig::default_dirs() {
  auto data = fs::data_dir();
  const stdfs::path base = data ? *data : stdfs::path();
  return DefaultDirs{base / "recordings", base / "models" / "sensevoice-int8"};
}

stdfs::path AppConfig::config_file_path() {
  auto dir = fs::config_dir();
  if (!dir) return "kestrival-config.json";
  return *dir / "config.json";
}

AppConfig AppConfig::load_or_default() {
  std::optional<stdfs::path> set_aside;
  return load_or_default(set_aside);
}

AppConfig AppConfig::load_or_default(std::optional<stdfs::path>& set_aside) {
  set_aside.reset();
  const stdfs::path path = config_file_path();
  const DefaultDirs dirs = default_dirs();
  Stored stored = read_stored(path);
  if (auto* config = std::get_if<AppConfig>(&stored)) return migrate(std::move(*config), dirs);

  AppConfig defaults = default_record(dirs);
  const auto* damaged = std::get_if<Damaged>(&stored);
  if (damaged == nullptr || back_up(path, *damaged)) {
    if (damaged != nullptr) set_aside = backup_path(path);
    defaults.ensure_identity();
  } else {
    // Saving would replace a file nobody has a copy of.
    defaults.install_id = new_install_id();
  }
  return defaults;
}

ThemeMode AppConfig::stored_theme_mode() {
  Stored stored = read_stored(config_file_path());
  const auto* config = std::get_if<AppConfig>(&stored);
  return config ? config->theme_mode : ThemeMode::System;
}

bool AppConfig::ensure_identity() {
  if (!text::trim(install_id).empty()) return false;
  install_id = new_install_id();
  if (auto saved = save(); !saved) {
    log::warn(kLogTarget, "failed to persist generated install id: {}", saved.error());
  }
  return true;
}

void AppConfig::clear_save_leftovers() {
  const stdfs::path path = config_file_path();
  remove_stale_temps(save_target(path));
  remove_stale_temps(backup_path(path));
}

Result<void, std::string> AppConfig::save() const {
  const stdfs::path path = config_file_path();
  // Owner-only: another user who could write in the folder could replace the file, and with it
  // the worker interpreter that the client starts.
  if (path.has_parent_path()) {
    if (auto made = fs::create_dir_all_owner_only(path.parent_path()); !made) {
      return fail(fs::display(made.error()));
    }
  }
  auto text = to_json_text(*this, json::Layout::Pretty);
  if (!text) return fail(std::move(text.error()));
  const stdfs::path target = save_target(path);
  remove_stale_temps(target);
  if (auto written = fs::write_atomic_private(target, *text); !written) {
    return fail(fs::display(written.error()));
  }
  return {};
}

}  // namespace kestrival::core::config
