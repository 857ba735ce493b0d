// The configuration record's JSON forms and defaults.
#include "kestrival/base/text.hpp"
#include "kestrival/core/config.hpp"

namespace kestrival::core::config {
namespace {

// In declaration order, so a mode indexes its own row.
constexpr json::Variant<ThemeMode> kThemeModes[] = {
    {"system", ThemeMode::System},
    {"dark", ThemeMode::Dark},
    {"light", ThemeMode::Light},
};

}  // namespace

// The mode's numeric value is the row number, so Dark picks row 1 and gives "dark". There is no
// bounds check: a new mode needs its row at the same position in kThemeModes.
std::string_view json_name(ThemeMode mode) {
  return kThemeModes[static_cast<std::size_t>(mode)].name;
}

json::Status read_json(json::Input in, ThemeMode& out) {
  return json::read_unit_variant(in, out, kThemeModes);
}

void write_json(json::Writer& w, ThemeMode mode) {
  w.string(json_name(mode));
}

std::string default_cloud_base_url() {
  return "https://cloud.kestrival.com";
}

std::string default_update_channel() {
  return "stable";
}

// Absent members split into two groups: one read with `required` fails the whole record, while one
// read with `with_default` takes the value given here. A file without "theme_mode" loads as
// System, but one without "asr" is refused. AppConfig::patched reads its merged tree through this
// function too, so a patch with a badly typed value fails here. A field added later needs a
// default, or configurations already on disk stop loading.
json::Status read_json(json::Input in, AppConfig& out) {
  // A missing macro_preset_version reads as 0, which migrate() takes for older than any positive
  // kMacroPresetVersion and so adds the built-in macros that are missing. A missing install_id
  // reads as empty, which makes ensure_identity() generate one.
  return json::ObjectReader(in, "struct AppConfig")
      .optional("ble_address", out.ble_address)
      .required("recordings_dir", out.recordings_dir)
      .required("injection_mode", out.injection_mode)
      .with_default("wechat_dictation", out.wechat_dictation, false)
      .required("show_hud_on_record", out.show_hud_on_record)
      .required("auto_connect_on_launch", out.auto_connect_on_launch)
      .with_default("theme_mode", out.theme_mode, ThemeMode::System)
      .with_default("debug_mode", out.debug_mode, false)
      .with_default("voice_macros_enabled", out.voice_macros_enabled, true)
      .with_default("macro_preset_version", out.macro_preset_version, std::uint32_t{0})
      .with_default("voice_macros", out.voice_macros, macros::default_voice_macros())
      .required("asr", out.asr)
      .with_default("cloud_base_url", out.cloud_base_url, default_cloud_base_url())
      .with_default("update_channel", out.update_channel, default_update_channel())
      .with_default("install_id", out.install_id, std::string())
      .with_default("telemetry_enabled", out.telemetry_enabled, true)
      .finish();
}

// The names must match those in read_json. merge() accepts only keys present in the tree written
// here, so a field left out could not be patched and would be lost at the next save.
void write_json(json::Writer& w, const AppConfig& config) {
  w.begin_object()
      .field("ble_address", config.ble_address)
      .field("recordings_dir", config.recordings_dir.native())
      .field("injection_mode", config.injection_mode)
      .field("wechat_dictation", config.wechat_dictation)
      .field("show_hud_on_record", config.show_hud_on_record)
      .field("auto_connect_on_launch", config.auto_connect_on_launch)
      .field("theme_mode", config.theme_mode)
      .field("debug_mode", config.debug_mode)
      .field("voice_macros_enabled", config.voice_macros_enabled)
      .field("macro_preset_version", config.macro_preset_version)
      .field("voice_macros", config.voice_macros)
      .field("asr", config.asr)
      .field("cloud_base_url", config.cloud_base_url)
      .field("update_channel", config.update_channel)
      .field("install_id", config.install_id)
      .field("telemetry_enabled", config.telemetry_enabled)
      .end_object();
}

// A path's native bytes need not be UTF-8, while JSON text must be, so both text and tree output
// pass this check before anything is written. The first failing path decides the error.
Result<void, std::string> check_writable(const AppConfig& config) {
  if (!text::is_valid_utf8(config.recordings_dir.native())) {
    return fail(std::string(asr::kPathNotUtf8));
  }
  return asr::check_writable(config.asr);
}

// AppConfig::save calls this before it writes, so a path that cannot be stored leaves the existing
// file untouched.
Result<std::string, std::string> to_json_text(const AppConfig& config, json::Layout layout) {
  if (auto ok = check_writable(config); !ok) return fail(std::move(ok.error()));
  return json::to_text(config, layout);
}

Result<json::Value, std::string> to_json_value(const AppConfig& config) {
  if (auto ok = check_writable(config); !ok) return fail(std::move(ok.error()));
  return json::to_value(config);
}

}  // namespace kestrival::core::config
