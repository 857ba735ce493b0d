/*
 * Turns the engine's records and events into JSON and gives the enums the names used both there
 * and in stream output. An event or snapshot writer emits its keys in a fixed order and hands
 * nested records to their own writers, which continue on the same json::Writer. No lock is taken
 * here, so the caller must keep a shared record still while it is written, as
 * KestrivalEngine::write_hud_view does with its read lock. Key and enum names are part of the
 * output format: renaming one changes what readers of the JSON must look for.
 */
#include "kestrival/core/engine/state/records.hpp"

#include <cmath>
#include <utility>

#include "kestrival/base/text.hpp"

namespace kestrival::core::engine {

// Empty text allocates nothing and leaves the pointer null, which str() turns back into an empty
// string.
SharedText::SharedText(std::string text) {
  if (!text.empty()) text_ = std::make_shared<const std::string>(std::move(text));
}

// The reference stays valid only while some SharedText still holds the string, so copy the text if
// it must outlive them. For a null pointer it refers to a static that is shared by all empty
// texts.
const std::string& SharedText::str() const {
  static const std::string empty;
  return text_ ? *text_ : empty;
}

// Empty text comes out as an empty JSON string, not as null.
void write_json(json::Writer& w, const SharedText& text) {
  w.string(text.str());
}

std::string bounded_note(std::string text) {
  return text::cut_with_ellipsis(std::move(text), kNoteBytes);
}

namespace {

// Each table in its enum's declaration order, so a value indexes its own row.
constexpr json::Variant<HudMode> kHudModes[] = {
    {"voice", HudMode::Voice},
    {"macro", HudMode::Macro},
    {"wechat", HudMode::Wechat},
};

constexpr json::Variant<HudPhase> kHudPhases[] = {
    {"idle", HudPhase::Idle},
    {"recording", HudPhase::Recording},
    {"transcribing", HudPhase::Transcribing},
    {"done", HudPhase::Done},
    {"error", HudPhase::Error},
};

constexpr json::Variant<ConnectionStatus> kConnectionStatuses[] = {
    {"disconnected", ConnectionStatus::Disconnected},
    {"connecting", ConnectionStatus::Connecting},
    {"connected", ConnectionStatus::Connected},
    {"recording", ConnectionStatus::Recording},
    {"ota", ConnectionStatus::Ota},
    {"checking", ConnectionStatus::Checking},
};

// Uses the enum's number as the row index and does not compare it with the value stored in the
// row. With Done as the fourth enumerator, its number 3 selects the row "done". The index is not
// range-checked, so an enumerator added or moved needs the same change in its table, or names
// shift or the read runs past the end.
template <class E, std::size_t N>
std::string_view name_in(const json::Variant<E> (&table)[N], E value) {
  return table[static_cast<std::size_t>(value)].name;
}

}  // namespace

std::string_view json_name(HudMode mode) {
  return name_in(kHudModes, mode);
}

std::string_view json_name(HudPhase phase) {
  return name_in(kHudPhases, phase);
}

std::string_view json_name(ConnectionStatus status) {
  return name_in(kConnectionStatuses, status);
}

// Going through json_name keeps the JSON text and the stream output of a value identical; the same
// holds for the two enums below.
void write_json(json::Writer& w, HudMode mode) {
  w.string(json_name(mode));
}

void write_json(json::Writer& w, HudPhase phase) {
  w.string(json_name(phase));
}

void write_json(json::Writer& w, ConnectionStatus status) {
  w.string(json_name(status));
}

std::ostream& operator<<(std::ostream& out, HudMode mode) {
  return out << json_name(mode);
}

std::ostream& operator<<(std::ostream& out, HudPhase phase) {
  return out << json_name(phase);
}

std::ostream& operator<<(std::ostream& out, ConnectionStatus status) {
  return out << json_name(status);
}

float round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return static_cast<float>(std::round(value * scale) / scale);
}

void write_json(json::Writer& w, const HudState& hud) {
  w.begin_object();
  w.field("visible", hud.visible);
  w.field("mode", hud.mode);
  w.field("phase", hud.phase);
  w.field("seconds", hud.seconds);
  w.field("level", hud.level);
  w.field("db", hud.db);
  // The samples are written one by one as 32-bit floats, in stored order; an empty waveform still
  // gives an empty array.
  w.key("waveform").begin_array();
  for (float value : hud.waveform)
    w.f32(value);
  w.end_array();
  w.field("text", hud.text);
  w.field("note", hud.note);
  w.end_object();
}

// Writes a two-element array, the HUD first and the theme second. The elements carry no keys, so a
// reader depends on this order.
void write_hud_view(json::Writer& w, const HudState& hud, config::ThemeMode theme) {
  w.begin_array();
  write_json(w, hud);
  config::write_json(w, theme);
  w.end_array();
}

void write_json(json::Writer& w, const LogEntry& entry) {
  w.begin_object();
  w.field("time", entry.time);
  w.field("level", entry.level);
  w.field("message", entry.message);
  w.end_object();
}

void write_json(json::Writer& w, const RuntimeEnvDiagnostics& env) {
  w.begin_object();
  w.field("app_version", env.app_version);
  w.field("os", env.os);
  w.field("arch", env.arch);
  w.field("pid", env.pid);
  w.field("uptime_secs", env.uptime_secs);
  w.field("config_path", env.config_path);
  w.field("recordings_dir", env.recordings_dir);
  w.field("exe_path", env.exe_path);
  w.end_object();
}

void write_json(json::Writer& w, const AudioPipelineDiagnostics& a) {
  w.begin_object();
  w.field("protocol_version", a.protocol_version);
  w.field("sample_rate_hz", a.sample_rate_hz);
  w.field("frame_duration_us", a.frame_duration_us);
  w.field("frame_bytes", a.frame_bytes);
  w.field("bitrate_kbps", a.bitrate_kbps);
  w.field("stream_decode_frames", a.stream_decode_frames);
  w.field("parser_active", a.parser_active);
  w.field("current_session_id", a.current_session_id);
  w.field("current_trigger", a.current_trigger);
  w.field("current_frames", a.current_frames);
  w.field("total_packets_received", a.total_packets_received);
  w.field("total_frames_decoded", a.total_frames_decoded);
  w.field("concealed_frames", a.concealed_frames);
  w.field("total_bytes_received", a.total_bytes_received);
  w.field("sequence_errors", a.sequence_errors);
  w.field("lc3_decode_errors", a.lc3_decode_errors);
  w.field("stream_timeouts", a.stream_timeouts);
  w.field("last_packet_age_ms", a.last_packet_age_ms);
  w.field("last_packet_bytes", a.last_packet_bytes);
  w.field("last_packet_hex", a.last_packet_hex);
  w.field("last_rms", a.last_rms);
  w.field("last_db", a.last_db);
  w.field("peak_db", a.peak_db);
  w.field("last_decode_us", a.last_decode_us);
  w.end_object();
}

void write_json(json::Writer& w, const AsrDiagnostics& a) {
  w.begin_object();
  w.field("stream_partial_count", a.stream_partial_count);
  w.field("last_partial_text", a.last_partial_text);
  w.field("last_partial_latency_ms", a.last_partial_latency_ms);
  w.field("last_final_latency_ms", a.last_final_latency_ms);
  w.field("last_asr_status", a.last_asr_status);
  w.field("last_asr_model", a.last_asr_model);
  w.field("last_asr_error", a.last_asr_error);
  w.field("last_injection_method", a.last_injection_method);
  w.field("last_injection_note", a.last_injection_note);
  w.end_object();
}

void write_json(json::Writer& w, const TransportDiagnostics& t) {
  w.begin_object();
  w.field("transport_task_running", t.transport_task_running);
  w.field("ota_running", t.ota_running);
  w.field("status_packets_received", t.status_packets_received);
  w.field("last_status_age_ms", t.last_status_age_ms);
  w.field("connect_attempts", t.connect_attempts);
  w.field("disconnect_count", t.disconnect_count);
  w.field("audio_service_uuid", t.audio_service_uuid);
  w.field("audio_stream_uuid", t.audio_stream_uuid);
  w.field("audio_info_uuid", t.audio_info_uuid);
  w.field("smp_service_uuid", t.smp_service_uuid);
  w.field("smp_char_uuid", t.smp_char_uuid);
  w.end_object();
}

// Nests the four diagnostics records, each as an object under its own key, so a field added to one
// of them needs no change here.
void write_json(json::Writer& w, const DebugDiagnostics& d) {
  w.begin_object();
  w.field("env", d.env);
  w.field("audio", d.audio);
  w.field("asr", d.asr);
  w.field("transport", d.transport);
  w.end_object();
}

namespace {

// For display only: where bytes had to be replaced, the result no longer names the file on disk.
std::filesystem::path lossy_path(const std::filesystem::path& path) {
  return std::filesystem::path(text::lossy_utf8(path.native()));
}

// The configuration as the snapshot shows it: a path that is not UTF-8 cannot be JSON text, so
// it is shown the lossy way rather than breaking the whole snapshot.
void write_config(json::Writer& w, const config::AppConfig& config) {
  // The usual case writes the caller's configuration directly and avoids copying it.
  if (config::check_writable(config)) {
    config::write_json(w, config);
    return;
  }
  // The replacements go into a copy, so the real configuration keeps the exact paths that file
  // access needs.
  config::AppConfig shown = config;
  shown.recordings_dir = lossy_path(shown.recordings_dir);
  shown.asr.model_dir = lossy_path(shown.asr.model_dir);
  // This path is optional, so it is converted only when set; an unset one stays unset in the
  // output.
  if (shown.asr.worker_python) shown.asr.worker_python = lossy_path(*shown.asr.worker_python);
  config::write_json(w, shown);
}

}  // namespace

// The set of keys is the same for every snapshot. A missing device or mouse status is written as
// null instead of being left out, because a key already written must be followed by a value.
void write_json(json::Writer& w, const AppSnapshot& s) {
  w.begin_object();
  w.field("connection_status", s.connection_status);
  w.key("active_transport");
  transport::write_json(w, s.active_transport);
  w.key("device");
  if (s.device) {
    transport::write_json(w, *s.device);
  } else {
    w.null();
  }
  w.key("mouse_status");
  if (s.mouse_status) {
    protocol::status::write_json(w, *s.mouse_status);
  } else {
    w.null();
  }
  w.field("frames", s.frames);
  w.field("recording_seconds", s.recording_seconds);
  w.field("completed_sessions", s.completed_sessions);
  w.field("error_count", s.error_count);
  w.field("last_error", s.last_error);
  w.field("hud", s.hud);
  w.key("config");
  // Goes through write_config and not config::write_json directly, so that one path that is not
  // UTF-8 does not spoil the snapshot.
  write_config(w, s.config);
  w.field("config_set_aside", s.config_set_aside);
  w.key("model_status");
  asr::write_json(w, s.model_status);
  w.key("permissions");
  input::write_json(w, s.permissions);
  w.key("ime_status");
  input::ime::write_json(w, s.ime_status);
  w.field("logs", s.logs);
  w.field("diagnostics", s.diagnostics);
  w.end_object();
}

// Builds the text in a single string whose space is reserved up front. With 3 voice macros and 2
// log entries of 100 bytes, the estimate is 8192 + 1536 + 2 * 164 = 10056 bytes. It is only a
// hint: a longer text still comes out whole, at the price of the string growing.
std::string to_json_text(const AppSnapshot& snapshot) {
  // Generous per-item estimates: the fixed records, each log entry beyond its message, each
  // voice macro.
  std::size_t estimate = 8192 + 512 * snapshot.config.voice_macros.size();
  for (const auto& entry : snapshot.logs)
    estimate += entry.message.size() + 64;
  std::string out;
  out.reserve(estimate);
  json::Writer w(out);
  write_json(w, snapshot);
  return out;
}

// The visitor has one overload for each kind of event and no catch-all, so a new kind does not
// compile until it is named here. The views point at string literals and stay valid after the
// event is gone.
std::string_view window_event_name(const CoreEvent& event) {
  struct Names {
    std::string_view operator()(const CoreEvent::Snapshot&) const { return "kestrival:snapshot"; }
    std::string_view operator()(const CoreEvent::Hud&) const { return "kestrival:hud"; }
    std::string_view operator()(const CoreEvent::MouseInput&) const {
      return "kestrival:mouse-input";
    }
    std::string_view operator()(const CoreEvent::RecordingsChanged&) const {
      return "kestrival:recordings-changed";
    }
    std::string_view operator()(const CoreEvent::OtaProgress&) const {
      return "kestrival:ota-progress";
    }
    std::string_view operator()(const CoreEvent::ModelProgress&) const {
      return "kestrival:model-progress";
    }
    std::string_view operator()(const CoreEvent::FirmwareUpdate&) const {
      return "kestrival:firmware-update";
    }
  };
  return std::visit(Names{}, event.value);
}

// Writes only the event's payload, as one JSON value; its kind is not in the text and must travel
// separately, by window_event_name. As there, a new kind of event needs its own overload before
// this compiles.
void write_json(json::Writer& w, const CoreEvent& event) {
  struct Payload {
    json::Writer& w;
    void operator()(const CoreEvent::Snapshot& e) const {
      // The snapshot is held by pointer, and an event without one still yields a complete value,
      // null.
      if (e.snapshot) {
        write_json(w, *e.snapshot);  // callers wanting only this text use to_json_text
      } else {
        w.null();
      }
    }
    void operator()(const CoreEvent::Hud& e) const { write_json(w, e.hud); }
    void operator()(const CoreEvent::MouseInput& e) const { input::write_json(w, e.event); }
    // This event carries no data: its name alone tells the receiver that something changed, and
    // null stands in as the payload.
    void operator()(const CoreEvent::RecordingsChanged&) const { w.null(); }
    void operator()(const CoreEvent::OtaProgress& e) const { transport::write_json(w, e.progress); }
    void operator()(const CoreEvent::ModelProgress& e) const {
      w.begin_object();
      w.field("percent", e.percent);
      w.field("detail", e.detail);
      w.end_object();
    }
    void operator()(const CoreEvent::FirmwareUpdate& e) const { update::write_json(w, e.status); }
  };
  std::visit(Payload{w}, event.value);
}

}  // namespace kestrival::core::engine
