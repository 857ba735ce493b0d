// The engine's visible records: the HUD state, log entries, the snapshot with its diagnostics,
// and the events the engine broadcasts. Every record is written as compact JSON by field name,
// in declaration order; f32 fields print in the f32's shortest form (-96.0, 0.1235).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "kestrival/asr/model_status.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/core/update/records.hpp"
#include "kestrival/input/hid_monitor.hpp"
#include "kestrival/input/ime/status.hpp"
#include "kestrival/input/permissions.hpp"
#include "kestrival/protocol/status.hpp"
#include "kestrival/transport/ota_progress.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::core::engine {

// An immutable text shared by its copies: the HUD travels by copy on every fourth frame of a
// recording, and sharing its texts keeps that copy free of allocations.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text);
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const;
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.str();
  }

 private:
  std::shared_ptr<const std::string> text_;  // null: empty
};

void write_json(json::Writer& w, const SharedText& text);

// The most text one log entry or HUD note keeps, in bytes: a recognition error can carry a
// reply of up to a megabyte, and every snapshot copies the log and the HUD.
inline constexpr std::size_t kNoteBytes = 4096;
// `text` when it fits in kNoteBytes; else its head, cut at a UTF-8 character boundary, and "…",
// kNoteBytes at most.
[[nodiscard]] std::string bounded_note(std::string text);

inline constexpr std::size_t kWaveformValues = 48;
using Waveform = std::array<float, kWaveformValues>;

// What the recording overlay is for: a dictation (SW1), a voice macro (SW2), or a dictation into
// WeChat's input method.
enum class HudMode { Voice, Macro, Wechat };
// "voice", "macro", "wechat".
[[nodiscard]] std::string_view json_name(HudMode mode);
void write_json(json::Writer& w, HudMode mode);
std::ostream& operator<<(std::ostream& out, HudMode mode);

// Where the recording overlay is: Done and Error are outcomes, hidden by the hide timer.
enum class HudPhase { Idle, Recording, Transcribing, Done, Error };
// "idle", "recording", "transcribing", "done", "error".
[[nodiscard]] std::string_view json_name(HudPhase phase);
void write_json(json::Writer& w, HudPhase phase);
std::ostream& operator<<(std::ostream& out, HudPhase phase);

// The recording overlay.
struct HudState {
  bool visible = false;
  HudMode mode = HudMode::Voice;
  HudPhase phase = HudPhase::Idle;
  double seconds = 0.0;
  float level = 0.0f;  // 0 to 1
  float db = -96.0f;   // one decimal
  Waveform waveform{};
  SharedText text;
  std::optional<SharedText> note;
  bool operator==(const HudState&) const = default;
};

void write_json(json::Writer& w, const HudState& hud);

// The answer of `get_hud_view`: [hud, theme word].
void write_hud_view(json::Writer& w, const HudState& hud, config::ThemeMode theme);

using transport::LogLevel;

// One line of the in-memory log.
struct LogEntry {
  std::string time;  // local "%H:%M:%S.%3f"
  LogLevel level = LogLevel::Info;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

void write_json(json::Writer& w, const LogEntry& entry);

struct RuntimeEnvDiagnostics {
  std::string app_version;
  std::string os;
  std::string arch;
  std::uint32_t pid = 0;
  std::uint64_t uptime_secs = 0;
  std::string config_path;
  std::string recordings_dir;
  std::string exe_path;  // "unknown" when it cannot be read
  bool operator==(const RuntimeEnvDiagnostics&) const = default;
};

struct AudioPipelineDiagnostics {
  std::uint8_t protocol_version = 1;
  std::uint16_t sample_rate_hz = 16000;
  std::uint16_t frame_duration_us = 10000;
  std::uint16_t frame_bytes = 40;
  std::uint16_t bitrate_kbps = 32;
  std::uint64_t stream_decode_frames = 16;
  bool parser_active = false;
  std::optional<std::uint16_t> current_session_id;
  std::optional<std::string> current_trigger;  // "SW1 (Voice)" or "SW2 (Macro)"
  std::uint32_t current_frames = 0;
  std::uint64_t total_packets_received = 0;
  std::uint64_t total_frames_decoded = 0;
  std::uint64_t concealed_frames = 0;
  std::uint64_t total_bytes_received = 0;
  std::uint64_t sequence_errors = 0;
  std::uint64_t lc3_decode_errors = 0;
  std::uint64_t stream_timeouts = 0;
  std::optional<std::uint64_t> last_packet_age_ms;
  std::uint64_t last_packet_bytes = 0;
  std::optional<std::string> last_packet_hex;
  float last_rms = 0.0f;  // four decimals
  float last_db = -96.0f;
  float peak_db = -96.0f;
  std::uint64_t last_decode_us = 0;
  bool operator==(const AudioPipelineDiagnostics&) const = default;
};

struct AsrDiagnostics {
  std::uint64_t stream_partial_count = 0;
  std::optional<std::string> last_partial_text;
  std::optional<std::uint64_t> last_partial_latency_ms;
  std::optional<std::uint64_t> last_final_latency_ms;
  std::optional<std::string> last_asr_status;
  std::optional<std::string> last_asr_model;
  std::optional<std::string> last_asr_error;
  std::optional<std::string> last_injection_method;
  std::optional<std::string> last_injection_note;
  bool operator==(const AsrDiagnostics&) const = default;
};

struct TransportDiagnostics {
  bool transport_task_running = false;
  bool ota_running = false;
  std::uint64_t status_packets_received = 0;
  std::optional<std::uint64_t> last_status_age_ms;
  std::uint64_t connect_attempts = 0;
  std::uint64_t disconnect_count = 0;
  std::string audio_service_uuid;
  std::string audio_stream_uuid;
  std::string audio_info_uuid;
  std::string smp_service_uuid;
  std::string smp_char_uuid;
  bool operator==(const TransportDiagnostics&) const = default;
};

struct DebugDiagnostics {
  RuntimeEnvDiagnostics env;
  AudioPipelineDiagnostics audio;
  AsrDiagnostics asr;
  TransportDiagnostics transport;
  bool operator==(const DebugDiagnostics&) const = default;
};

void write_json(json::Writer& w, const RuntimeEnvDiagnostics& env);
void write_json(json::Writer& w, const AudioPipelineDiagnostics& audio);
void write_json(json::Writer& w, const AsrDiagnostics& asr);
void write_json(json::Writer& w, const TransportDiagnostics& transport);
void write_json(json::Writer& w, const DebugDiagnostics& diagnostics);

// The link to the mouse as the window and the tray show it: Ota while a firmware upload holds
// the link, Checking while a firmware probe does.
enum class ConnectionStatus { Disconnected, Connecting, Connected, Recording, Ota, Checking };
// "disconnected", "connecting", "connected", "recording", "ota", "checking".
[[nodiscard]] std::string_view json_name(ConnectionStatus status);
void write_json(json::Writer& w, ConnectionStatus status);
std::ostream& operator<<(std::ostream& out, ConnectionStatus status);

// The whole visible state.
struct AppSnapshot {
  ConnectionStatus connection_status = ConnectionStatus::Disconnected;
  transport::ActiveTransport active_transport = transport::ActiveTransport::None;
  std::optional<transport::ConnectedDeviceInfo> device;
  std::optional<protocol::status::MouseStatus> mouse_status;
  std::uint32_t frames = 0;
  double recording_seconds = 0.0;
  std::uint64_t completed_sessions = 0;
  std::uint64_t error_count = 0;
  std::optional<std::string> last_error;
  HudState hud;
  config::AppConfig config;
  // The copy of the stored configuration this start could not read and set aside before running
  // on the defaults; none when it read it (or found none).
  std::optional<std::string> config_set_aside;
  asr::ModelStatus model_status;
  input::PermissionStatus permissions;
  input::ime::ImeStatus ime_status;
  std::vector<LogEntry> logs;  // oldest first
  DebugDiagnostics diagnostics;
  bool operator==(const AppSnapshot&) const = default;
};

// A configuration with a path that is not UTF-8 is written with those paths read the lossy way.
void write_json(json::Writer& w, const AppSnapshot& snapshot);
// The compact JSON text, written into a buffer sized for it up front: growing a string of tens of
// kilobytes step by step costs several times the writing itself.
[[nodiscard]] std::string to_json_text(const AppSnapshot& snapshot);

// The engine's events, broadcast to the shell.
struct CoreEvent {
  struct Snapshot {
    std::shared_ptr<const AppSnapshot> snapshot;
  };
  struct Hud {
    HudState hud;
  };
  struct MouseInput {
    input::MouseInputEvent event;
  };
  struct RecordingsChanged {};
  struct OtaProgress {
    transport::OtaProgress progress;
  };
  struct ModelProgress {
    std::uint8_t percent = 0;  // 0 to 100
    std::string detail;
  };
  struct FirmwareUpdate {
    update::FirmwareUpdateStatus status;
  };
  using Value = std::variant<Snapshot, Hud, MouseInput, RecordingsChanged, OtaProgress,
                             ModelProgress, FirmwareUpdate>;

  Value value;

  CoreEvent(Snapshot e) : value(std::move(e)) {}
  CoreEvent(Hud e) : value(std::move(e)) {}
  CoreEvent(MouseInput e) : value(std::move(e)) {}
  CoreEvent(RecordingsChanged e) : value(e) {}
  CoreEvent(OtaProgress e) : value(std::move(e)) {}
  CoreEvent(ModelProgress e) : value(std::move(e)) {}
  CoreEvent(FirmwareUpdate e) : value(std::move(e)) {}
};

// The window event the shell's forwarder sends for `event`: "kestrival:snapshot",
// "kestrival:hud", "kestrival:mouse-input", "kestrival:recordings-changed",
// "kestrival:ota-progress", "kestrival:model-progress", "kestrival:firmware-update".
[[nodiscard]] std::string_view window_event_name(const CoreEvent& event);

// The window event's payload: the record's JSON (null for RecordingsChanged; ModelProgress as
// {"percent":..,"detail":..}).
void write_json(json::Writer& w, const CoreEvent& event);

// Rounded to `decimals` places, halves away from zero, in double precision; then stored as f32.
[[nodiscard]] float round_to(double value, int decimals);

}  // namespace kestrival::core::engine
