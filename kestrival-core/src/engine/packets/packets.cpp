// Audio packets into recordings: intake, START, FRAME and the error paths. Runs under the
// state's write lock; what the caller must publish, and a finalisation to complete after its
// Finish has been queued, come back in PacketEffects.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/packets/packet_texts.hpp"
#include "engine/state/state.hpp"

namespace kestrival::core::engine {
namespace {

using protocol::audio::AudioError;
using protocol::audio::AudioStreamEvent;

constexpr std::uint32_t kHudEveryFrames = 4;
constexpr double kRmsFloor = 0.0000158;  // about -96 dB

// The parser errors after which the audio received so far may still be finalised and recognised;
// on_parser_error closes the recording as partial for the other kinds.
bool is_salvageable(AudioError::Kind kind) {
  return kind == AudioError::Kind::SequenceGap || kind == AudioError::Kind::RecordingFailed ||
         kind == AudioError::Kind::FrameCountMismatch;
}

std::string note_for(HudMode mode, std::uint16_t session) {
  switch (mode) {
    case HudMode::Wechat:
      return std::string(texts::kWechatNote);
    case HudMode::Macro:
      return fmt::format(texts::kMacroNote, session);
    case HudMode::Voice:
      return fmt::format(texts::kVoiceNote, session);
  }
  std::abort();  // unreachable
}

}  // namespace

PacketEffects EngineInner::process_audio_packet(std::span<const std::uint8_t> packet) {
  PacketEffects effects;
  // A packet that arrives while paused is neither counted nor shown to the parser.
  if (audio_paused) return effects;
  // Must come before the handlers: on_start and on_frame dereference the last_packet_at set here.
  note_packet(packet);
  auto event = parser.accept_resilient(packet, kGapAllowance);
  if (!event) {
    on_parser_error(event.error(), effects);
    return effects;
  }
  if (const auto* start = std::get_if<AudioStreamEvent::Start>(&event->value)) {
    on_start(*start, effects);
  } else if (const auto* frame = std::get_if<AudioStreamEvent::Frame>(&event->value)) {
    on_frame(*frame, effects);
  } else {
    on_end(std::get<AudioStreamEvent::End>(event->value), effects);
  }
  return effects;
}

void EngineInner::note_packet(std::span<const std::uint8_t> packet) {
  total_packets_received += 1;
  total_bytes_received += packet.size();
  last_packet_at = now();
  last_packet_bytes = packet.size();
  PacketHead& head = last_packet_head.emplace();
  // Only the head's bytes are kept, up to kCapacity; last_packet_bytes holds the full length.
  head.size = std::min(packet.size(), PacketHead::kCapacity);
  std::copy_n(packet.begin(), head.size, head.bytes.begin());
}

void EngineInner::on_start(const AudioStreamEvent::Start& start, PacketEffects& effects) {
  const auto trigger = static_cast<Trigger>(start.trigger);  // the parser takes only 0 and 1
  std::optional<std::uint64_t> replaced_generation;
  if (start.replaced_open_session) {
    // Nothing comes back when the old session had already lost its recorder, for example to a
    // write error. Otherwise its Cancel is queued ahead of the new Start, and the commands are
    // sent in that order.
    if (auto closed = close_interrupted_recording(std::string(texts::kInterruptedByNewRecording))) {
      effects.commands.push_back(StreamCmd::Cancel{closed->session});
      effects.recordings_changed = true;
      replaced_generation = closed->hud_generation;
    }
  }
  std::error_code ignored;
  // A failure here is not reported by itself; if the folder is missing, creating the WAV below
  // fails and reports that.
  std::filesystem::create_directories(config.recordings_dir, ignored);
  const auto path =
      config.recordings_dir / partial_recording_name(env_.wall_clock(), start.session);
  auto decoder = env_.make_decoder();
  auto writer = WavWriter::create(path);
  // Returns before the recorder is filled, so on_frame ignores frames that follow. When both
  // failed, only the decoder's error is reported.
  if (!decoder || !writer) {
    error_count += 1;
    if (!decoder) {
      last_error = lc3::display(decoder.error());
      push_log(LogLevel::Error, fmt::format(texts::kDecoderSetupFailed, *last_error));
    } else {
      last_error = writer.error();
      push_log(LogLevel::Error, fmt::format(texts::kWavCreateFailed, *last_error));
    }
    effects.snapshot = true;
    // The recording this START replaced shows its error and is hidden like any broken one,
    // instead of staying on screen until the next recording opens.
    if (replaced_generation) {
      effects.hud = hud;
      effects.hide_generation = replaced_generation;
    }
    return;
  }
  // A voice macro does not go to WeChat even when the setting is on.
  const bool wechat = trigger == Trigger::Dictation && config.wechat_dictation;
  ActiveRecorder opened{
      .writer = std::move(*writer),
      .decoder = std::move(*decoder),
      .path = path,
      .last_frame_at = *last_packet_at,
      .session = start.session,
      .trigger = trigger,
      .audio_is_live = wechat || config.asr.provider == asr::AsrProvider::LocalSenseVoice};
  opened.pending = env_.chunks->take();
  recorder.emplace(std::move(opened));

  // Reset only once the recorder is open. on_parser_error compares frames with the salvage
  // minimum, so a count left from the previous recording could let a very short one pass.
  frames = 0;
  peak_db = -96.0f;
  asr_diagnostics.stream_partial_count = 0;
  asr_diagnostics.last_partial_text.reset();
  connection_status = ConnectionStatus::Recording;
  waveform_history.fill_zero();
  // A new number for the new HUD; hide timers are scheduled with the number of the HUD they were
  // meant for.
  hud_generation += 1;

  const HudMode mode = trigger == Trigger::VoiceMacro ? HudMode::Macro
                       : wechat                       ? HudMode::Wechat
                                                      : HudMode::Voice;
  hud = HudState{};
  hud.visible = config.show_hud_on_record;
  hud.mode = mode;
  hud.phase = HudPhase::Recording;
  hud.note = SharedText(note_for(mode, start.session));
  push_log(LogLevel::Info, trigger == Trigger::VoiceMacro
                               ? fmt::format(texts::kMacroStarted, start.session)
                               : fmt::format(texts::kRecordingStarted, start.session));
  effects.commands.push_back(StreamCmd::Start{config.asr, start.session, trigger, wechat});
  effects.hud = hud;
  effects.snapshot = true;
}

void EngineInner::on_frame(const AudioStreamEvent::Frame& frame, PacketEffects& effects) {
  const auto t0 = std::chrono::steady_clock::now();
  // The parser's session can outlive the recorder, after a failed START or a failed write.
  if (!recorder) return;
  recorder->last_frame_at = *last_packet_at;  // this packet's arrival
  std::optional<std::vector<std::int16_t>> chunk;
  // The lost frames precede this one in time, so they are concealed first. Each block goes to both
  // the file and the pending chunk, which keeps the two on one timeline: with 2 lost, three blocks
  // are appended.
  for (std::uint32_t i = 0; i < frame.lost; ++i) {
    auto concealed = recorder->decoder->decode_plc();
    // Any early return from here on leaves out a chunk this packet has already formed, since its
    // Audio command is queued only after every block succeeded.
    if (!concealed) return on_decode_error(concealed.error(), effects);
    if (auto written = recorder->writer.write_samples(*concealed); !written)
      return on_write_error(written.error(), effects);
    if (auto formed = append_block(*concealed)) chunk = std::move(formed);
  }
  auto decoded = recorder->decoder->decode_frame(frame.lc3);
  if (!decoded) return on_decode_error(decoded.error(), effects);
  if (auto written = recorder->writer.write_samples(*decoded); !written)
    return on_write_error(written.error(), effects);
  if (auto formed = append_block(*decoded)) chunk = std::move(formed);
  if (frame.lost > 0) {
    concealed_frames += frame.lost;
    push_log(LogLevel::Warn, fmt::format(texts::kFramesConcealed, frame.lost));
  }
  if (chunk) {
    effects.commands.push_back(StreamCmd::Audio{std::move(*chunk), recorder->session});
    // Ask once per chunk: the call itself counts the hand-offs.
    effects.audio_can_wait = chunk_can_wait();
  }
  // Covers the concealment and the WAV writes as well as the decoding.
  last_decode_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  meter_frame(*decoded, frame.seq, frame.lost);
  // frames is the sequence number plus one, so the HUD goes out at sequence numbers 3, 7, 11. If
  // number 3 is lost, that update is skipped and the next comes at 7.
  if (frames % kHudEveryFrames == 0) effects.hud = hud;
}

// Returns a chunk once kChunkFrames blocks are gathered, and puts a pool buffer in its place. A
// shorter rest stays in pending until begin_finalize moves it into the Finish, or keep_partial
// gives the buffer back.
std::optional<std::vector<std::int16_t>> EngineInner::append_block(const lc3::Pcm& pcm) {
  auto& rec = *recorder;
  rec.pending.insert(rec.pending.end(), pcm.begin(), pcm.end());
  rec.pending_frames += 1;
  if (rec.pending_frames < kChunkFrames) return std::nullopt;
  std::vector<std::int16_t> chunk = std::exchange(rec.pending, env_.chunks->take());
  rec.pending_frames = 0;
  return chunk;
}

// Waking the sleeping worker costs the packet path a system call, worth it for audio the worker
// uses at once. Chunks it drops may wait in the channel, but every kChunksPerWake-th one wakes it,
// so that it hands their buffers back while the pool still has some.
bool EngineInner::chunk_can_wait() {
  constexpr std::uint32_t kChunksPerWake = ChunkPool::kKept / 2;
  auto& rec = *recorder;
  if (rec.audio_is_live) return false;
  rec.chunks_handed_off += 1;
  return rec.chunks_handed_off % kChunksPerWake != 0;
}

void EngineInner::meter_frame(const lc3::Pcm& pcm, std::uint32_t seq, std::uint32_t lost) {
  // Summed exactly in integers, which vectorises; a frame's 160 squares stay far below 2^63.
  std::int64_t squares = 0;
  for (std::int16_t sample : pcm)
    squares += std::int64_t{sample} * sample;
  // Scaled so that full scale is 1.0: a block of constant 16384 gives an rms of 0.5, about -6 dB.
  const double rms = std::sqrt(static_cast<double>(squares) /
                               (32768.0 * 32768.0 * static_cast<double>(pcm.size())));
  // The floor keeps silence, with an rms of 0, from reaching log10(0).
  const double db = 20.0 * std::log10(std::max(rms, kRmsFloor));
  // frames follows the sequence number and so includes lost frames; the running total adds them
  // explicitly. Number 7 after 2 lost sets frames to 8 and adds 3 to the total.
  frames = seq + 1;
  total_frames_decoded += static_cast<std::uint64_t>(lost) + 1;
  last_rms = static_cast<float>(rms);
  last_db = static_cast<float>(db);
  peak_db = std::max(peak_db, last_db);
  // The bar is full from an rms of 0.125 upwards.
  const float level = static_cast<float>(std::clamp(rms * 8.0, 0.0, 1.0));
  waveform_history.push(level);
  hud.seconds = frames_to_seconds(frames);
  hud.level = level;
  hud.db = round_to(db, 1);
  hud.waveform = waveform_history.values();
}

void EngineInner::on_end(const AudioStreamEvent::End& end, PacketEffects& effects) {
  auto started = begin_finalize(end.frames, end.lost, std::nullopt);
  // Without a recorder the END publishes nothing, so the HUD an earlier error left is not sent
  // again.
  if (!started) return;
  take_over(std::move(*started), effects);
  if (!effects.finalising) effects.hud = hud;  // else the HUD complete_finalize leaves
  effects.snapshot = true;
}

// A Finish comes with a finalisation to complete and no hide yet; a Cancel, sent when the lost
// tail could not be written, comes with a hide and no finalisation. The command's kind must be
// read before it is moved away.
void EngineInner::take_over(FinalizeStart started, PacketEffects& effects) {
  if (std::holds_alternative<StreamCmd::Finish>(started.command.value))
    effects.recordings_changed = true;
  effects.commands.push_back(std::move(started.command));
  effects.hide_generation = started.hide_generation;
  effects.finalising = std::move(started.rest);
}

void EngineInner::on_parser_error(const AudioError& error, PacketEffects& effects) {
  error_count += 1;
  sequence_errors += 1;
  last_error = protocol::audio::display(error);
  // Too few frames or an error of another kind: the recording stays partial and recognition is
  // cancelled.
  if (frames < kSalvageMinFrames || !is_salvageable(error.kind)) {
    parser.reset();
    cancel_interrupted(effects);
    return;
  }
  // No lost tail is passed, so nothing is concealed at the end. The error goes along as the
  // reason, which makes begin_finalize reset the parser when it has a recorder to finish.
  if (auto started = begin_finalize(frames, 0, *last_error))
    take_over(std::move(*started), effects);
  if (!effects.finalising) effects.hud = hud;
  effects.snapshot = true;
}

// Unlike a parser error, a decoder error is not salvaged, however long the recording already is.
void EngineInner::on_decode_error(const lc3::Lc3Error& error, PacketEffects& effects) {
  error_count += 1;
  lc3_decode_errors += 1;
  last_error = lc3::display(error);
  parser.reset();
  cancel_interrupted(effects);
}

// A block that cannot be written (a full disk) ends the recording as an error rather than
// leaving a hole in it, which recognition would then be handed as a saved recording. The
// parser's session stays open without a recorder, so the rest of the hold is dropped quietly.
void EngineInner::on_write_error(const std::string& error, PacketEffects& effects) {
  note_write_failure(error);
  cancel_interrupted(effects);
}

// last_error must be set before the call, as it is dereferenced for the reason.
void EngineInner::cancel_interrupted(PacketEffects& effects) {
  if (auto closed = close_interrupted_recording(*last_error)) {
    effects.commands.push_back(StreamCmd::Cancel{closed->session});
    effects.hide_generation = closed->hud_generation;
  }
  // Published even when no recorder was open, so that the new error counts still reach the
  // snapshot.
  effects.hud = hud;
  effects.snapshot = true;
}

}  // namespace kestrival::core::engine
