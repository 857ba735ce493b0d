// EngineInner: the engine's whole mutable state, behind the one state lock of KestrivalEngine,
// and EngineCell, the state with its lock. Both are the engine's own: only its sources include
// this, and outside it the handle carries the cell without reaching into it (the shell reads
// through the handle's accessors and changes the state through the engine's operations).
//
// Threads: every member is read under the state lock's shared side and changed under its
// exclusive side (EngineCell). Methods never wait and never send events; what a change asks of
// its caller comes back as a value (PacketEffects, the results of finalize_recorder and
// close_interrupted_recording).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/state/parts.hpp"
#include "kestrival/asr/transcript.hpp"
#include "kestrival/base/sync/bounded.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/watch.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/recorder.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"
#include "kestrival/protocol/audio.hpp"

namespace kestrival::core::engine {

// The target of the engine's lines on standard error.
inline constexpr std::string_view kLogTarget = "kestrival_core::engine";

inline constexpr std::size_t kLogCapacity = 500;
inline constexpr std::size_t kTranscriptCacheLimit = 400;
// Largest number of frames a FRAME may skip (concealed) and an END may miss.
inline constexpr std::uint32_t kGapAllowance = 15;
// A broken stream with at least this many frames is salvaged as a finished recording.
inline constexpr std::uint32_t kSalvageMinFrames = 25;

// The newest kLogCapacity entries, allocated at full size once.
class LogRing {
 public:
  LogRing();
  void push(LogEntry entry);
  void clear();
  std::size_t size() const { return size_; }
  // i-th oldest entry, i < size().
  const LogEntry& operator[](std::size_t i) const;
  std::vector<LogEntry> to_vector() const;

 private:
  std::vector<LogEntry> slots_;
  std::size_t head_ = 0;  // the oldest entry
  std::size_t size_ = 0;
};

// The first bytes of the latest audio packet, at most kCapacity, shown in hex by the
// diagnostics.
struct PacketHead {
  static constexpr std::size_t kCapacity = 16;
  std::array<std::uint8_t, kCapacity> bytes{};
  std::size_t size = 0;
};

// The latest kWaveformValues levels, oldest first.
class WaveformRing {
 public:
  void fill_zero();
  void push(float level);
  Waveform values() const;

 private:
  Waveform slots_{};
  std::size_t head_ = 0;  // the oldest value
};

// The stream commands of one packet, at most two (a replaced recording's Cancel, then the next
// Start), held inline so that a packet allocates no list for them. Adding a third throws
// std::out_of_range.
class PacketCommands {
 public:
  void push_back(StreamCmd command) {
    slots_.at(size_).emplace(std::move(command));
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  StreamCmd& operator[](std::size_t i) { return *slots_[i]; }

  struct Iterator {
    std::optional<StreamCmd>* slot;
    StreamCmd& operator*() const { return **slot; }
    Iterator& operator++() {
      ++slot;
      return *this;
    }
    bool operator==(const Iterator&) const = default;
  };
  Iterator begin() { return {slots_.data()}; }
  Iterator end() { return {slots_.data() + size_}; }

 private:
  std::array<std::optional<StreamCmd>, 2> slots_;
  std::size_t size_ = 0;
};

// The second half of a recording's finalisation, after its Finish has been queued: the file to
// close and rename, and the signal that tells the worker whether that worked.
struct Finalising {
  ActiveRecorder rec;
  std::string name;            // the final file name
  std::filesystem::path path;  // the final full path
  std::uint32_t frame_count = 0;
  std::optional<std::string> reason;
  double seconds = 0.0;
  sync::oneshot::Sender<bool> saved;
  bool saved_ok = false;  // set by EngineInner::complete_finalize

  // Tells the worker the outcome. After complete_finalize, and after its HUD has been sent.
  void announce() { (void)std::move(saved).send(saved_ok); }
};

// The first half's result: the command to queue at once (a Finish, or the Cancel of a recording
// whose tail could not be written, with its hide generation) and, with a Finish, the second half.
struct FinalizeStart {
  StreamCmd command;
  std::optional<std::uint64_t> hide_generation;
  std::optional<Finalising> rest;
};

// A recording closed under its ".partial.wav" name: its session, for the worker's Cancel, and
// the hud_generation of the error HUD that says so, for its hide.
struct ClosedRecording {
  std::uint64_t session = 0;
  std::uint64_t hud_generation = 0;
};

// What one processed audio packet asks of its caller: broadcast `hud` and send `commands` in
// order while still holding the write lock; then, with `finalising`, still under it,
// complete_finalize, broadcast the HUD it leaves and announce the outcome; after releasing it,
// schedule a hide with `hide_generation` (after the timings' hud_hide.recording_closed), emit a
// snapshot, broadcast RecordingsChanged.
struct PacketEffects {
  std::optional<HudState> hud;
  PacketCommands commands;
  std::optional<std::uint64_t> hide_generation;
  bool snapshot = false;
  bool recordings_changed = false;
  std::optional<Finalising> finalising;
  // The Audio among `commands` goes without waking the worker, which drops it: it takes it
  // with the next command that does wake it.
  bool audio_can_wait = false;
};

// What the state reads from outside: not part of the visible state.
struct EngineEnv {
  sync::Clock* clock = &sync::system_clock();
  WallClock wall_clock = [] { return std::chrono::system_clock::now(); };
  DecoderFactory make_decoder = lc3_frame_decoders();
  std::filesystem::path config_path;  // shown in the diagnostics
  // The copy of a stored configuration the start could not read: the window says so.
  std::optional<std::filesystem::path> config_set_aside;
  // Filled by the packet path, handed back by the stream worker.
  std::shared_ptr<ChunkPool> chunks = std::make_shared<ChunkPool>();
};

class EngineInner {
 public:
  using Instant = sync::Clock::time_point;

  // The initial state: "disconnected", no device, all counters 0, -96 dB, 48 zero levels, the
  // default HUD, an empty log and transcript cache, `started_at` now, `last_probe_at` 60 s ago.
  EngineInner(EngineEnv env, config::AppConfig config, asr::ModelStatus model_status,
              input::PermissionStatus permissions);

  // ---- visible state ----
  config::AppConfig config;
  ConnectionStatus connection_status = ConnectionStatus::Disconnected;
  std::optional<transport::ConnectedDeviceInfo> device;
  std::optional<protocol::status::MouseStatus> mouse_status;
  std::optional<sync::bounded::Sender<transport::TouchpadRequest>> touchpad_tx;
  std::optional<sync::watch::Sender<bool>> transport_stop;
  std::optional<sync::Task> transport_task;
  // The number of the running BLE session task (0: none), recorded before the task starts;
  // events of any other are stale.
  std::uint64_t transport_session = 0;
  std::uint64_t last_transport_session = 0;
  bool audio_paused = false;
  bool audio_paused_for_ota = false;
  protocol::audio::AudioStreamParser parser;
  std::optional<ActiveRecorder> recorder;
  std::uint32_t frames = 0;
  WaveformRing waveform_history;
  float last_rms = 0.0f;
  float last_db = -96.0f;
  float peak_db = -96.0f;
  HudState hud;
  std::uint64_t hud_generation = 0;
  // The mouse's channels held now, as its input sent so far says: what a window that lost some
  // of that input is told again.
  std::set<std::string> mouse_buttons_held;
  LogRing logs;
  std::optional<std::string> last_error;
  asr::ModelStatus model_status;
  input::PermissionStatus permissions;
  std::map<std::string, asr::TranscriptRecord> transcript_cache;
  Instant started_at;
  Instant last_probe_at;
  std::optional<Instant> last_packet_at;
  std::optional<Instant> last_status_at;
  std::uint64_t last_packet_bytes = 0;
  // The latest packet's first bytes, kept raw: a snapshot writes them out in hex, not every packet.
  std::optional<PacketHead> last_packet_head;
  std::uint64_t last_decode_us = 0;
  // Recognition and delivery as the snapshot shows them, its partial count included.
  AsrDiagnostics asr_diagnostics;

  // ---- counters ----
  std::uint64_t total_packets_received = 0;
  std::uint64_t total_bytes_received = 0;
  std::uint64_t total_frames_decoded = 0;
  std::uint64_t concealed_frames = 0;
  std::uint64_t sequence_errors = 0;
  std::uint64_t lc3_decode_errors = 0;
  std::uint64_t stream_timeouts = 0;
  std::uint64_t completed_sessions = 0;
  std::uint64_t error_count = 0;
  std::uint64_t status_packets_received = 0;
  std::uint64_t connect_attempts = 0;
  std::uint64_t disconnect_count = 0;

  // ---- log and snapshot ----
  // Appends one entry with the local time now, keeping the newest 500. Writes nothing to
  // standard error.
  void push_log(LogLevel level, std::string message);
  // The visible state now; `ime_status` is read by the caller before taking the lock.
  [[nodiscard]] AppSnapshot snapshot(const input::ime::ImeStatus& ime_status) const;

  // ---- audio packets into recordings ----
  [[nodiscard]] PacketEffects process_audio_packet(std::span<const std::uint8_t> packet);
  // Moves the open recording to its ".wav" name and hands it to recognition: the command to
  // queue (Finish, or Cancel when writing its tail or header or the rename failed) and the hide
  // generation to schedule the hide of a closed recording with (only after such a failure). None
  // when no recording is open.
  [[nodiscard]] std::optional<std::pair<StreamCmd, std::optional<std::uint64_t>>> finalize_recorder(
      std::uint32_t frame_count, std::uint32_t lost_tail, std::optional<std::string> reason);
  // finalize_recorder in two halves, so that the Finish can be queued before the file is closed
  // and renamed. The first takes the recorder out and conceals the tail; none when no recording
  // is open.
  [[nodiscard]] std::optional<FinalizeStart> begin_finalize(std::uint32_t frame_count,
                                                            std::uint32_t lost_tail,
                                                            std::optional<std::string> reason);
  // The second closes and renames the file and records the outcome, in the state and in
  // `rest.saved_ok`; the hide generation after a failure.
  [[nodiscard]] std::optional<std::uint64_t> complete_finalize(Finalising& rest);
  // complete_finalize for a packet's effects: their HUD, hide and recordings notice follow.
  void complete_finalize(PacketEffects& effects);
  // Closes the open recording under its ".partial.wav" name. None when no recording is open.
  [[nodiscard]] std::optional<ClosedRecording> close_interrupted_recording(
      std::optional<std::string> reason);
  // Resets the parser, then close_interrupted_recording.
  [[nodiscard]] std::optional<ClosedRecording> abort_recorder(std::optional<std::string> reason);
  // Empties the cache first when it holds kTranscriptCacheLimit names and `name` is new.
  void insert_transcript_cached(const std::string& name, asr::TranscriptRecord record);

  // ---- what the state reads from outside ----
  Instant now() const { return env_.clock->now(); }
  const EngineEnv& env() const { return env_; }

 private:
  void on_start(const protocol::audio::AudioStreamEvent::Start& start, PacketEffects& effects);
  void on_frame(const protocol::audio::AudioStreamEvent::Frame& frame, PacketEffects& effects);
  void on_end(const protocol::audio::AudioStreamEvent::End& end, PacketEffects& effects);
  void on_parser_error(const protocol::audio::AudioError& error, PacketEffects& effects);
  void on_decode_error(const lc3::Lc3Error& error, PacketEffects& effects);
  void on_write_error(const std::string& error, PacketEffects& effects);
  // Closes the open recording as interrupted by `last_error` and asks the worker to cancel it.
  void cancel_interrupted(PacketEffects& effects);
  // Counts a failed WAV write and makes it the latest error.
  void note_write_failure(std::string_view error);
  // Closes `rec` under its ".partial.wav" name, with the error log and HUD that say so.
  ClosedRecording keep_partial(ActiveRecorder& rec, std::optional<std::string> reason);
  [[nodiscard]] std::optional<std::vector<std::int16_t>> append_block(const lc3::Pcm& pcm);
  [[nodiscard]] bool chunk_can_wait();
  void meter_frame(const lc3::Pcm& pcm, std::uint32_t seq, std::uint32_t lost);
  void note_packet(std::span<const std::uint8_t> packet);
  void leave_recording_status();
  void take_over(FinalizeStart started, PacketEffects& effects);
  AudioPipelineDiagnostics audio_diagnostics() const;

  EngineEnv env_;
};

// The recordings folder's names: "kestrival-" + local "%Y%m%d-%H%M%S-%3f" + "-" + the session as
// four lower-case hex digits + ".partial.wav".
[[nodiscard]] std::string partial_recording_name(std::chrono::system_clock::time_point at,
                                                 std::uint16_t session);
// Every ".partial.wav" replaced by ".wav"; "kestrival.wav" for a name that is not UTF-8.
[[nodiscard]] std::string final_recording_name(std::string_view partial_name);

// The state and its lock.
class EngineCell {
 public:
  explicit EngineCell(EngineInner state) : state_(std::move(state)) {}

  // The exclusive side, held by the guard until it goes or unlock() is called.
  class Write {
   public:
    explicit Write(EngineCell& cell) : lock_(cell.lock_), state_(&cell.state_) {}
    EngineInner* operator->() const { return state_; }
    EngineInner& operator*() const { return *state_; }
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<sync::StateLock> lock_;
    EngineInner* state_;
  };
  class Read {
   public:
    explicit Read(EngineCell& cell) : lock_(cell.lock_), state_(&cell.state_) {}
    const EngineInner* operator->() const { return state_; }
    const EngineInner& operator*() const { return *state_; }
    void unlock() { lock_.unlock(); }

   private:
    std::shared_lock<sync::StateLock> lock_;
    const EngineInner* state_;
  };

  [[nodiscard]] Write write() { return Write(*this); }
  [[nodiscard]] Read read() { return Read(*this); }

 private:
  sync::StateLock lock_;
  EngineInner state_;
};

}  // namespace kestrival::core::engine
