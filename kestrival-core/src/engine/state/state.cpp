/*
 * Keeps the engine's recent history in two fixed rings and turns the whole state into one
 * AppSnapshot. The log ring starts empty and counts its entries; the waveform ring counts as full
 * from the start, so a head index is all it needs. A snapshot gathers the plain fields, the log as
 * a list and the diagnostics, which local helpers work out from the same EngineInner. Ages and
 * uptime come from the injected clock, log times from the separate wall clock.
 */
#include "engine/state/state.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/app_version.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::core::engine {

LogRing::LogRing() : slots_(kLogCapacity) {}

void LogRing::push(LogEntry entry) {
  // Until the ring is full head_ stays 0, so the new entry lands at index size_: with 3 entries,
  // in slot 3.
  if (size_ < kLogCapacity) {
    slots_[(head_ + size_) % kLogCapacity] = std::move(entry);
    ++size_;
    return;
  }
  slots_[head_] = std::move(entry);  // over the oldest
  // The slot after the one overwritten now holds the oldest entry; from 499 the head wraps to 0.
  head_ = (head_ + 1) % kLogCapacity;
}

void LogRing::clear() {
  // Old entries stay in their slots until overwritten, but with size_ 0 none of them counts as
  // stored.
  head_ = 0;
  size_ = 0;
}

const LogEntry& LogRing::operator[](std::size_t i) const {
  // In a full ring with head_ 2, i = 0 gives slot 2 and i = 499 gives 501 % 500 = 1, the newest.
  return slots_[(head_ + i) % kLogCapacity];
}

std::vector<LogEntry> LogRing::to_vector() const {
  std::vector<LogEntry> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i)
    out.push_back((*this)[i]);
  return out;
}

void WaveformRing::fill_zero() {
  slots_.fill(0.0f);
  head_ = 0;
}

void WaveformRing::push(float level) {
  // head_ is both the oldest value and the next slot to write, since every slot always holds a
  // level.
  slots_[head_] = level;  // the oldest goes
  head_ = (head_ + 1) % kWaveformValues;
}

Waveform WaveformRing::values() const {
  Waveform out;
  const auto oldest = slots_.begin() + static_cast<std::ptrdiff_t>(head_);
  // The inner copy runs first and returns where it stopped, which is where the outer one goes on.
  // With 48 slots and head_ 3, slots 3 to 47 fill out[0] to out[44], then slots 0 to 2 fill
  // out[45] to out[47].
  std::copy(slots_.begin(), oldest, std::copy(oldest, slots_.end(), out.begin()));
  return out;
}

EngineInner::EngineInner(EngineEnv env, config::AppConfig config_, asr::ModelStatus model_status_,
                         input::PermissionStatus permissions_)
    : config(std::move(config_)),
      model_status(std::move(model_status_)),
      permissions(std::move(permissions_)),
      env_(std::move(env)) {
  // Set in the body because now() reads env_, which is declared last and so is initialised after
  // every other member.
  started_at = now();
  last_probe_at = started_at - std::chrono::seconds(60);
}

void EngineInner::push_log(LogLevel level, std::string message) {
  logs.push(LogEntry{time::local_clock_millis(env_.wall_clock()), level,
                     bounded_note(std::move(message))});
}

namespace {

std::optional<std::uint64_t> age_ms(std::optional<sync::Clock::time_point> since,
                                    sync::Clock::time_point now) {
  // No value means it has not happened yet, which is different from an age of 0.
  if (!since) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since).count();
  // A `since` later than `now` gives 0; cast to unsigned, a negative count would become a huge
  // age.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// "01 2A FF": upper-case hex pairs, one space between.
std::string hex_bytes(const PacketHead& head) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Two digits and a space per byte, one character more than needed: 3 bytes reserve 9 and use 8.
  out.reserve(head.size * 3);
  for (std::size_t i = 0; i < head.size; ++i) {
    if (i > 0) out.push_back(' ');
    // High half first: 0x2A gives '2' from the shift, then 'A' from the mask.
    out.push_back(digits[head.bytes[i] >> 4]);
    out.push_back(digits[head.bytes[i] & 0x0F]);
  }
  return out;
}

// A path as the snapshot shows it: JSON text must be UTF-8, so a path that is not is shown the
// lossy way, as the configuration's copy of the same paths is.
std::string display_path(const std::filesystem::path& path) {
  return text::lossy_utf8(path.native());
}

std::string exe_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "unknown";
  return display_path(path);
}

RuntimeEnvDiagnostics env_diagnostics(const EngineInner& s) {
  // Truncated to whole seconds, so 59.9 s shows as 59; a negative count is raised to 0 below,
  // before the unsigned cast.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(s.now() - s.started_at);
  return RuntimeEnvDiagnostics{
      .app_version = std::string(kAppVersion),
      .os = "macos",
      .arch = "x86_64",
      .pid = static_cast<std::uint32_t>(::getpid()),
      .uptime_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(uptime.count(), 0)),
      .config_path = display_path(s.env().config_path),
      .recordings_dir = display_path(s.config.recordings_dir),
      .exe_path = exe_path(),
  };
}

TransportDiagnostics transport_diagnostics(const EngineInner& s) {
  using crypto::format_hyphenated;
  return TransportDiagnostics{
      .transport_task_running = s.transport_task.has_value(),
      .ota_running = s.audio_paused_for_ota,
      .status_packets_received = s.status_packets_received,
      .last_status_age_ms = age_ms(s.last_status_at, s.now()),
      .connect_attempts = s.connect_attempts,
      .disconnect_count = s.disconnect_count,
      .audio_service_uuid = format_hyphenated(transport::AUDIO_SERVICE_UUID),
      .audio_stream_uuid = format_hyphenated(transport::AUDIO_STREAM_UUID),
      .audio_info_uuid = format_hyphenated(transport::AUDIO_INFO_UUID),
      .smp_service_uuid = format_hyphenated(transport::SMP_SERVICE_UUID),
      .smp_char_uuid = format_hyphenated(transport::SMP_CHAR_UUID),
  };
}

}  // namespace

AudioPipelineDiagnostics EngineInner::audio_diagnostics() const {
  AudioPipelineDiagnostics a;
  a.parser_active = parser.active();
  // Session and trigger are filled in only while the parser is active; otherwise both keep their
  // default values.
  if (parser.active()) {
    a.current_session_id = parser.session();
    a.current_trigger = parser.trigger() == 1 ? "SW2 (Macro)" : "SW1 (Voice)";
  }
  a.current_frames = frames;
  a.total_packets_received = total_packets_received;
  a.total_frames_decoded = total_frames_decoded;
  a.concealed_frames = concealed_frames;
  a.total_bytes_received = total_bytes_received;
  a.sequence_errors = sequence_errors;
  a.lc3_decode_errors = lc3_decode_errors;
  a.stream_timeouts = stream_timeouts;
  a.last_packet_age_ms = age_ms(last_packet_at, now());
  a.last_packet_bytes = last_packet_bytes;
  if (last_packet_head) a.last_packet_hex = hex_bytes(*last_packet_head);
  a.last_rms = round_to(last_rms, 4);
  a.last_db = round_to(last_db, 1);
  a.peak_db = round_to(peak_db, 1);
  a.last_decode_us = last_decode_us;
  return a;
}

// Needs at least the shared side of the state lock for the whole call, so that the counters, log
// and diagnostics describe one moment. The log is copied entry by entry, up to 500 of them.
AppSnapshot EngineInner::snapshot(const input::ime::ImeStatus& ime_status) const {
  AppSnapshot s;
  s.connection_status = connection_status;
  s.active_transport = device ? device->transport : transport::ActiveTransport::None;
  s.device = device;
  s.mouse_status = mouse_status;
  s.frames = frames;
  s.recording_seconds = frames_to_seconds(frames);
  s.completed_sessions = completed_sessions;
  s.error_count = error_count;
  s.last_error = last_error;
  s.hud = hud;
  s.config = config;
  if (env().config_set_aside) s.config_set_aside = display_path(*env().config_set_aside);
  s.model_status = model_status;
  s.permissions = permissions;
  s.ime_status = ime_status;
  s.logs = logs.to_vector();
  s.diagnostics = DebugDiagnostics{env_diagnostics(*this), audio_diagnostics(), asr_diagnostics,
                                   transport_diagnostics(*this)};
  return s;
}

}  // namespace kestrival::core::engine
