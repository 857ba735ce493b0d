// The two ways a recording ends: finalised under its ".wav" name and handed to recognition, or
// closed under its ".partial.wav" name. Both run under the state's write lock. The packet path
// queues a finalised recording's Finish before its file is closed and renamed (begin_finalize,
// then complete_finalize), so that recognition starts at once; the worker waits for the save
// before it reads the file or reports anything.
#include <fmt/format.h>

#include <algorithm>

#include "engine/packets/packet_texts.hpp"
#include "engine/state/state.hpp"

namespace kestrival::core::engine {

void EngineInner::leave_recording_status() {
  connection_status = device ? ConnectionStatus::Connected : ConnectionStatus::Disconnected;
}

std::optional<std::pair<StreamCmd, std::optional<std::uint64_t>>> EngineInner::finalize_recorder(
    std::uint32_t frame_count, std::uint32_t lost_tail, std::optional<std::string> reason) {
  auto started = begin_finalize(frame_count, lost_tail, std::move(reason));
  if (!started) return std::nullopt;
  if (!started->rest) return std::pair(std::move(started->command), started->hide_generation);
  if (auto hide = complete_finalize(*started->rest))
    return std::pair(StreamCmd(StreamCmd::Cancel{started->rest->rec.session}), hide);
  started->rest->announce();  // saved before the Finish is queued
  return std::pair(std::move(started->command), std::nullopt);
}

std::optional<FinalizeStart> EngineInner::begin_finalize(std::uint32_t frame_count,
                                                         std::uint32_t lost_tail,
                                                         std::optional<std::string> reason) {
  if (!recorder) return std::nullopt;
  ActiveRecorder rec = std::move(*recorder);
  recorder.reset();
  if (reason) parser.reset();
  Result<void, std::string> written;
  for (std::uint32_t i = 0; i < lost_tail && written; ++i) {
    auto concealed = rec.decoder->decode_plc();
    if (!concealed) continue;  // that frame stays missing
    written = rec.writer.write_samples(*concealed);
    if (written) rec.pending.insert(rec.pending.end(), concealed->begin(), concealed->end());
  }
  concealed_frames += lost_tail;
  // A recording whose tail could not be written is not saved: it stays partial.
  if (!written) {
    (void)rec.writer.close();  // the tail's failure is the one reported
    note_write_failure(written.error());
    auto [session, generation] = keep_partial(rec, *last_error);
    leave_recording_status();
    return FinalizeStart{StreamCmd::Cancel{session}, generation, std::nullopt};
  }
  std::string name = final_recording_name(rec.path.filename().native());
  auto path = rec.path.parent_path() / name;
  const double seconds = frames_to_seconds(std::max(frames, frame_count));
  auto [saved_tx, saved_rx] = sync::oneshot::channel<bool>();
  StreamCmd::Finish finish{std::move(rec.pending),
                           name,
                           path,
                           hud_generation + 1,  // what a successful save leaves
                           rec.session,
                           seconds,
                           rec.trigger,
                           std::make_shared<sync::oneshot::Receiver<bool>>(std::move(saved_rx))};
  return FinalizeStart{std::move(finish), std::nullopt,
                       Finalising{std::move(rec), std::move(name), std::move(path), frame_count,
                                  std::move(reason), seconds, std::move(saved_tx)}};
}

std::optional<std::uint64_t> EngineInner::complete_finalize(Finalising& rest) {
  ActiveRecorder& rec = rest.rec;
  rest.saved_ok = false;
  // A recording whose header could not be written is not saved: it stays partial.
  if (auto closed = rec.writer.close(); !closed) {
    note_write_failure(closed.error());
    auto generation = keep_partial(rec, *last_error).hud_generation;
    leave_recording_status();
    return generation;
  }
  std::error_code renamed;
  std::filesystem::rename(rec.path, rest.path, renamed);
  leave_recording_status();
  if (renamed) {
    error_count += 1;
    last_error = std::string(texts::kSaveFailedError);
    hud_generation += 1;
    hud.phase = HudPhase::Error;
    hud.level = 0.0f;
    hud.note = SharedText(texts::kSaveFailedNote);
    push_log(LogLevel::Error, std::string(texts::kRenameFailedLog));
    return hud_generation;
  }
  completed_sessions += 1;
  if (rest.reason) {
    push_log(LogLevel::Warn,
             fmt::format(texts::kSalvaged,
                         rec.trigger == Trigger::VoiceMacro ? texts::kSalvagedMacroLabel
                                                            : texts::kRecordingLabel,
                         *rest.reason, rest.seconds));
  } else {
    push_log(LogLevel::Success,
             fmt::format(texts::kSaved,
                         rec.trigger == Trigger::VoiceMacro ? texts::kSavedMacroLabel
                                                            : texts::kRecordingLabel,
                         rest.seconds, rest.frame_count));
  }
  auto processing = asr::TranscriptRecord::not_started();
  processing.status = "processing";
  insert_transcript_cached(rest.name, std::move(processing));
  hud_generation += 1;
  hud.phase = HudPhase::Transcribing;
  hud.level = 0.0f;
  hud.seconds = rest.seconds;
  hud.note = SharedText(rec.trigger == Trigger::VoiceMacro ? texts::kMatchingMacroNote
                        : hud.mode == HudMode::Wechat      ? texts::kSendingToWechatNote
                                                           : texts::kFinishingNote);
  rest.saved_ok = true;
  return std::nullopt;
}

void EngineInner::complete_finalize(PacketEffects& effects) {
  if (!effects.finalising) return;
  if (auto hide = complete_finalize(*effects.finalising)) {
    effects.hide_generation = hide;
    effects.recordings_changed = false;  // nothing new under a ".wav" name
  }
  effects.hud = hud;
}

std::optional<ClosedRecording> EngineInner::close_interrupted_recording(
    std::optional<std::string> reason) {
  std::optional<ClosedRecording> closed;
  if (recorder) {
    ActiveRecorder rec = std::move(*recorder);
    recorder.reset();
    closed = keep_partial(rec, std::move(reason));
  }
  if (connection_status == ConnectionStatus::Recording) leave_recording_status();
  return closed;
}

void EngineInner::note_write_failure(std::string_view error) {
  error_count += 1;
  last_error = fmt::format(texts::kWavWriteFailed, error);
}

ClosedRecording EngineInner::keep_partial(ActiveRecorder& rec, std::optional<std::string> reason) {
  env_.chunks->give_back(std::move(rec.pending));
  // A header that could not be written is reported, not ignored: the file may not say what it
  // holds.
  if (auto closed = rec.writer.close(); !closed) {
    note_write_failure(closed.error());
    push_log(LogLevel::Error, *last_error);
  }
  std::string message = reason ? fmt::format(texts::kKeptPartialWithReason, *reason)
                               : std::string(texts::kKeptPartial);
  push_log(LogLevel::Error, message);
  hud_generation += 1;
  hud.phase = HudPhase::Error;
  hud.note = SharedText(bounded_note(std::move(message)));
  hud.level = 0.0f;
  return {.session = rec.session, .hud_generation = hud_generation};
}

std::optional<ClosedRecording> EngineInner::abort_recorder(std::optional<std::string> reason) {
  parser.reset();
  return close_interrupted_recording(std::move(reason));
}

void EngineInner::insert_transcript_cached(const std::string& name, asr::TranscriptRecord record) {
  if (transcript_cache.size() >= kTranscriptCacheLimit && !transcript_cache.contains(name))
    transcript_cache.clear();
  transcript_cache.insert_or_assign(name, std::move(record));
}

}  // namespace kestrival::core::engine
