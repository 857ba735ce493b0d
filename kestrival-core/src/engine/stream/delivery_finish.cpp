// The end of a recording in the stream worker: the final text, the transcript beside the WAV
// and in the cache, delivery of a dictation or the voice macro, and the outcome on the HUD.
//
// The transcript is on disk before anything is delivered, so that a dictation that reached the
// application always has its transcript, even when the client dies right after.
//
// A dictation's and a voice macro's outcome change the HUD, and schedule its hide, only while the
// HUD generation is still the one the Finish carries (the one the recording's finalisation left).
// That is a departure: by the rule, only a WeChat dictation's end checks the generation, and a
// dictation's or a macro's outcome takes the HUD unconditionally. Yet a newer recording (or a
// dismiss) owns the HUD by then, and a slow recognition must neither overwrite nor hide it. The
// guard is the generation alone, so it is broader than a newer recording: a dismissal or a
// re-transcription that finished meanwhile also keeps the late outcome off the HUD, as each of
// them moved the HUD on. The outcome is recorded in the diagnostics, the log and the cache all
// the same.
#include <fmt/format.h>

#include <utility>

#include "engine/state/state.hpp"
#include "engine/stream/stream_texts.hpp"
#include "engine/stream/stream_worker_impl.hpp"
#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"

namespace kestrival::core::engine {
namespace {

void apply_hud(HudState& hud, const HudOutcome& outcome) {
  hud.phase = outcome.phase;
  if (outcome.text) hud.text = SharedText(*outcome.text);
  hud.note = SharedText(bounded_note(outcome.note));
}

void note_recognition(EngineInner& state, const asr::TranscriptRecord& record) {
  state.asr_diagnostics.last_final_latency_ms = record.elapsed_ms;
  state.asr_diagnostics.last_asr_status = record.status;
  state.asr_diagnostics.last_asr_model = record.model;
  state.asr_diagnostics.last_asr_error = record.error;
}

// Whether the recording behind `outcome` was saved. The save is a few microseconds of work on the
// packet path, mostly done by the time its Finish is handled or soon after: a short spin,
// yielding the core, spares the waiter a sleep and a wake-up.
bool wait_saved(const sync::Context& ctx, sync::oneshot::Receiver<bool>& outcome) {
  constexpr int kLooks = 200;
  auto got = outcome.try_recv_spinning(kLooks);
  if (got) return *got;
  if (got.error() == sync::TryRecvError::Closed) return false;
  auto done = outcome.recv(ctx);
  return done && *done;
}

}  // namespace

DeliveryPorts delivery_ports(const KestrivalEngine& engine) {
  const EnginePorts& ports = engine.ports();
  return DeliveryPorts{{*ports.keyboard, *ports.clipboard},
                       ports.launcher,
                       ports.prompt_throttle,
                       ports.injection_timings,
                       ports.macro_timings};
}

Result<void, std::string> run_macro_steps_with_permission_prompt(
    const KestrivalEngine& engine, const sync::Context& ctx, std::vector<input::MacroStep> steps) {
  return run_macro_steps_with_permission_prompt(ctx, engine.pool(), delivery_ports(engine),
                                                std::move(steps));
}

void StreamWorker::on_finish(StreamCmd::Finish& finish) {
  if (wechat_session_ && wechat_session_->session == finish.session) {
    WechatHold hold = std::move(*wechat_session_);
    wechat_session_.reset();
    // Dropping the session of a recording that was not saved stops its playback.
    if (saved(finish)) finish_wechat(std::move(hold), finish);
    return;
  }
  // The streaming recogniser gets the final request only for a saved recording; a whole-file
  // recognition waits for the save in the job that reads the file.
  const bool streaming = asr_config_.provider == asr::AsrProvider::LocalSenseVoice;
  if (streaming && !saved(finish)) return on_cancel({finish.session});
  // Read now, not at the recording's end: a change made while this Finish waited behind an
  // earlier recording's recognition applies to it.
  const DeliverySettings settings = delivery_settings(finish.trigger == Trigger::VoiceMacro);
  const std::optional<asr::TranscriptRecord> record = final_record(finish);
  if (!record) return on_cancel({finish.session});
  // A write that failed is ignored. A recording deleted while its text was being made gets no
  // transcript back; its dictation, under way, is still delivered.
  const auto written = parts(engine_).sidecars->write(finish.path, *record);
  if (finish.trigger == Trigger::VoiceMacro) {
    macro_end(finish, *record, written, settings);
  } else {
    dictation_end(finish, *record, written, settings.injection_mode);
  }
}

// A recording that could not be saved ends as a cancelled one: its stream is cancelled and
// nothing is delivered, recorded or shown for it (the packet path has shown the failure).
bool StreamWorker::saved(StreamCmd::Finish& finish) {
  return !finish.saved || wait_saved(ctx_, *finish.saved);
}

StreamWorker::DeliverySettings StreamWorker::delivery_settings(bool macro) const {
  auto state = parts(engine_).inner->read();
  return {state->config.injection_mode, state->config.voice_macros_enabled,
          macro ? state->config.voice_macros : std::vector<macros::VoiceMacro>{}};
}

std::optional<asr::TranscriptRecord> StreamWorker::final_record(StreamCmd::Finish& finish) {
  if (asr_config_.provider == asr::AsrProvider::LocalSenseVoice) {
    auto answer = parts(engine_).asr->send_worker_req(
        ctx_, asr_config_,
        asr::stream_finish_request(finish.session, asr::pcm_i16_to_b64(finish.tail)));
    if (answer) return streaming_answer_record(*answer, finish.seconds);
    std::string error = asr::display(answer.error());
    log::warn(kLogTarget, "stream_finish failed for {}: {}", finish.name, error);
    return streaming_failure_record(finish.seconds, std::move(error));
  }
  // The check's job starts while the file is still being closed and renamed, and waits for that
  // on the pool.
  auto transcribed = parts(engine_).asr->transcribe_once_saved(
      ctx_, asr_config_, finish.path,
      [ctx = ctx_, outcome = finish.saved] { return !outcome || wait_saved(ctx, *outcome); });
  if (!transcribed) return std::nullopt;
  auto& record = *transcribed;
  if (record) return std::move(*record);
  std::string error = asr::display(record.error());
  log::warn(kLogTarget, "ASR failed for {}: {}", finish.name, error);
  return whole_file_failure_record(asr_config_.provider, finish.seconds, std::move(error));
}

void StreamWorker::finish_wechat(WechatHold hold, StreamCmd::Finish& finish) {
  std::optional<std::string> failure;
  if (auto* stored = std::get_if<std::string>(&hold.outcome)) {
    failure = std::move(*stored);  // the start or a push failed: the tail is not played
  } else {
    auto done = wechat::WechatSession::finish(
        ctx_, std::move(std::get<wechat::WechatSession>(hold.outcome)), finish.tail);
    if (!done) failure = std::move(done.error());
  }
  const asr::TranscriptRecord record = wechat_record(finish.seconds, failure);
  const bool gone =
      parts(engine_).sidecars->write(finish.path, record) == SidecarStore::Written::RecordingGone;
  const std::string message = failure.value_or(std::string(texts::kSentToWechat));
  const auto note = [&](EngineInner& state) {
    state.asr_diagnostics.last_asr_status = record.status;
    if (failure) state.last_error = *failure;
    state.asr_diagnostics.last_asr_error = record.error;
    state.asr_diagnostics.last_asr_model = std::string(kWechatModel);
    state.asr_diagnostics.last_final_latency_ms.reset();
    state.asr_diagnostics.last_injection_method = std::string(kWechatModel);
    state.asr_diagnostics.last_injection_note = message;
    if (!gone) state.insert_transcript_cached(finish.name, record);
    state.push_log(failure ? LogLevel::Error : LogLevel::Info, message);
  };
  // The HUD keeps its text and mode, and its generation: the hide stays the recording's.
  const HudHideDelays& delays = engine_.timings().hud_hide;
  publish_outcome(finish.hud_generation, note,
                  {.hud = {failure ? HudPhase::Error : HudPhase::Done, std::nullopt, message},
                   .advances_generation = false,
                   .hide_after = failure ? delays.failure : delays.dictation_done});
}

void StreamWorker::close_ime_session(std::uint64_t session) {
  if (ime_session_ != session) return;
  parts(engine_).ime.cancel_and_restore(ctx_, session);
  ime_session_.reset();
}

DictationDelivery StreamWorker::deliver(std::uint64_t session, const std::string& text,
                                        input::InjectionMode mode) {
  if (ime_session_ == session) {
    if (mode == input::InjectionMode::NativeIme) {
      const bool confirmed = parts(engine_).ime.commit_and_restore(ctx_, session, text);
      log::info(kLogTarget, "IME commit_and_restore(#{}) -> {}", session, confirmed);
      ime_session_.reset();
      if (confirmed) return delivered_by_input_method();
    } else {
      close_ime_session(session);  // the mode was changed after the Start
    }
  }
  auto job = engine_.pool().spawn_blocking([ctx = ctx_, ports = delivery_ports(engine_), text,
                                            mode] { return deliver_text(ctx, ports, text, mode); });
  const DeliveryJobResult result = job.wait(ctx_);
  if (result && *result) {
    log::info(kLogTarget, "fallback injected text pasted={} clipboard={}", (*result)->pasted,
              (*result)->clipboard);
  }
  return delivery_of_injection(mode, result);
}

void StreamWorker::dictation_end(const StreamCmd::Finish& finish,
                                 const asr::TranscriptRecord& record, SidecarStore::Written written,
                                 input::InjectionMode mode) {
  DictationDelivery delivery;
  if (record.status == "done" && !record.text.empty()) {
    delivery = deliver(finish.session, record.text, mode);
  }
  close_ime_session(finish.session);
  const DictationOutcome outcome = dictation_outcome(record, delivery, engine_.timings().hud_hide);
  const auto note = [&](EngineInner& state) {
    if (written != SidecarStore::Written::RecordingGone)
      state.insert_transcript_cached(finish.name, record);
    note_recognition(state, record);
    state.asr_diagnostics.last_injection_method = delivery.method.value_or("Skipped");
    state.asr_diagnostics.last_injection_note = delivery.note;
    for (const LogLine& line : outcome.logs)
      state.push_log(line.level, line.message);
  };
  publish_outcome(finish.hud_generation, note,
                  {.hud = outcome.hud, .hide_after = outcome.hide_after});
}

void StreamWorker::macro_end(const StreamCmd::Finish& finish, const asr::TranscriptRecord& record,
                             SidecarStore::Written written, const DeliverySettings& settings) {
  close_ime_session(finish.session);
  const MacroOutcome outcome =
      macro_outcome(record, settings.voice_macros_enabled, settings.voice_macros,
                    [this](std::vector<input::MacroStep> s) {
                      return run_macro_steps_with_permission_prompt(engine_, ctx_, std::move(s));
                    });
  const auto note = [&](EngineInner& state) {
    if (written != SidecarStore::Written::RecordingGone)
      state.insert_transcript_cached(finish.name, record);
    note_recognition(state, record);
    state.asr_diagnostics.last_injection_method = "VoiceMacro (SW2)";
    state.asr_diagnostics.last_injection_note = outcome.hud_note;
    state.push_log(outcome.log.level, outcome.log.message);
  };
  const HudHideDelays& delays = engine_.timings().hud_hide;
  publish_outcome(finish.hud_generation, note,
                  {.hud = {outcome.succeeded ? HudPhase::Done : HudPhase::Error, outcome.hud_text,
                           outcome.hud_note},
                   .mode = HudMode::Macro,
                   .hide_after = outcome.succeeded ? delays.macro_ran : delays.failure});
}

// The HUD event leaves under the write lock, so that it cannot overtake the HUD of a recording
// that started meanwhile; what reads the state itself (the snapshot) or waits (the hide) comes
// after it.
void StreamWorker::publish_outcome(std::uint64_t finish_generation,
                                   const std::function<void(EngineInner&)>& note,
                                   const OutcomeHud& shown) {
  std::optional<std::uint64_t> hide_generation;
  {
    auto state = parts(engine_).inner->write();
    note(*state);
    if (state->hud_generation == finish_generation) {
      if (shown.advances_generation) ++state->hud_generation;
      if (shown.mode) state->hud.mode = *shown.mode;
      apply_hud(state->hud, shown.hud);
      engine_.send_event(CoreEvent::Hud{state->hud});
      hide_generation = state->hud_generation;
    }
  }
  engine_.send_event(CoreEvent::RecordingsChanged{});
  engine_.emit_snapshot();
  if (hide_generation) engine_.schedule_hud_hide(*hide_generation, shown.hide_after);
}

}  // namespace kestrival::core::engine
