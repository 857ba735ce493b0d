// The end of a recording in the stream worker: the final text, the transcript beside the WAV
// and in the cache, delivery of a dictation or the voice macro, and the outcome on the HUD.
//
// An outcome changes the HUD, and schedules its hide, only while the HUD generation is still
// the one the recording's finalisation left: a newer recording (or a dismiss) owns the HUD then,
// and a slow recognition must not hide it. The guard is the generation alone, so it is broader
// than a newer recording: a dismissal or a re-transcription that finished meanwhile also keeps
// the late outcome off the HUD, as each of them moved the HUD on.
#include <fmt/format.h>

#include <utility>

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

// Whether the recording behind `outcome` was saved, on the pool job that reads it. The save is a
// few microseconds of work on the packet path, mostly done by the time the job runs or soon
// after: a short spin, yielding the core, spares the job a sleep and a wake-up.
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
                       *ports.launcher,
                       *ports.prompt_throttle,
                       ports.injection_timings,
                       ports.macro_timings};
}

Result<void, std::string> run_macro_steps_with_permission_prompt(
    const KestrivalEngine& engine, const sync::Context& ctx, std::vector<input::MacroStep> steps) {
  return run_macro_steps_with_permission_prompt(ctx, engine.pool(), delivery_ports(engine),
                                                std::move(steps));
}

// The delivery settings are those the Finish carries, read when the recording ended, rather than
// read again here: no state lock stands between the Finish and the recogniser.
void StreamWorker::on_finish(StreamCmd::Finish& finish) {
  if (wechat_session_ && wechat_session_->session == finish.session) {
    WechatHold hold = std::move(*wechat_session_);
    wechat_session_.reset();
    // Dropping the session of a recording that was not saved stops its playback.
    if (saved(finish)) finish_wechat(std::move(hold), finish);
    return;
  }
  // The streaming recogniser needs the samples only: its request leaves before the file is saved.
  // A whole-file recognition waits for the save in the job that reads the file.
  const bool streaming = asr_config_.provider == asr::AsrProvider::LocalSenseVoice;
  const std::optional<asr::TranscriptRecord> record = final_record(finish);
  if (!record || (streaming && !saved(finish))) return close_ime_session(finish.session);
  if (finish.trigger != 0) {
    macro_end(finish, *record, finish.voice_macros_enabled, finish.voice_macros);
  } else {
    dictation_end(finish, *record, finish.injection_mode);
  }
}

// A recording that could not be saved ends as a cancelled one: nothing is delivered, recorded or
// shown for it (the packet path has shown the failure).
bool StreamWorker::saved(StreamCmd::Finish& finish) {
  if (!finish.saved) return true;
  auto outcome = finish.saved->recv(ctx_);
  return outcome && *outcome;
}

std::optional<asr::TranscriptRecord> StreamWorker::final_record(StreamCmd::Finish& finish) {
  if (asr_config_.provider == asr::AsrProvider::LocalSenseVoice) {
    auto answer = engine_.asr->send_worker_req(
        ctx_, asr_config_,
        asr::stream_finish_request(finish.session, asr::pcm_i16_to_b64(finish.tail)));
    if (answer) return streaming_answer_record(*answer, finish.seconds);
    std::string error = asr::display(answer.error());
    log::warn(kLogTarget, "stream_finish failed for {}: {}", finish.name, error);
    return streaming_failure_record(finish.seconds, std::move(error));
  }
  // The check's job starts while the file is still being closed and renamed, and waits for that
  // on the pool.
  auto transcribed = engine_.asr->transcribe_once_saved(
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
  (void)write_sidecar_file(transcript_sidecar_path(finish.path), record);
  const std::string message = failure.value_or("音频已送至微信输入法");
  {
    auto state = engine_.inner->write();
    state->asr_diagnostics.last_asr_status = record.status;
    if (failure) state->last_error = *failure;
    state->asr_diagnostics.last_asr_error = record.error;
    state->asr_diagnostics.last_asr_model = std::string(kWechatModel);
    state->asr_diagnostics.last_final_latency_ms.reset();
    state->asr_diagnostics.last_injection_method = std::string(kWechatModel);
    state->asr_diagnostics.last_injection_note = message;
    state->insert_transcript_cached(finish.name, record);
    state->push_log(failure ? "error" : "info", message);
    if (state->hud_generation == finish.hud_generation) {
      state->hud.phase = failure ? "error" : "done";
      state->hud.note = SharedText(bounded_note(message));
      engine_.send_event(CoreEvent::Hud{state->hud});
      engine_.schedule_hud_hide(state->hud_generation,
                                failure ? hide_delay::kFailure : hide_delay::kDictationDone);
    }
  }
  engine_.send_event(CoreEvent::RecordingsChanged{});
  engine_.emit_snapshot();
}

// The sidecar's write (with its fsync) runs beside the delivery, which does not wait for the
// disk; the outcome waits for it, so that what the events announce is on disk. It is therefore
// not on disk before the delivery, only before the outcome: a slow disk must not hold the text.
// It starts once the text is on its way, so that its job does not delay the text either.
void StreamWorker::start_sidecar(const StreamCmd::Finish& finish,
                                 const asr::TranscriptRecord& record) {
  if (sidecar_write_) return;
  sidecar_write_.emplace(
      engine_.pool().spawn_blocking([path = transcript_sidecar_path(finish.path), record] {
        return write_sidecar_file(path, record);
      }));
}

void StreamWorker::await_sidecar() {
  if (!sidecar_write_) return;
  (void)sidecar_write_->wait(ctx_);  // a failed write is ignored
  sidecar_write_.reset();
}

void StreamWorker::close_ime_session(std::uint64_t session) {
  if (ime_session_ != session) return;
  engine_.ime.cancel_and_restore(ctx_, session);
  ime_session_.reset();
}

DictationDelivery StreamWorker::deliver(std::uint64_t session, const std::string& text,
                                        input::InjectionMode mode,
                                        const std::function<void()>& on_its_way) {
  if (ime_session_ == session) {
    if (mode == input::InjectionMode::NativeIme) {
      const bool confirmed = engine_.ime.commit_and_restore(ctx_, session, text, on_its_way);
      log::info(kLogTarget, "IME commit_and_restore(#{}) -> {}", session, confirmed);
      ime_session_.reset();
      if (confirmed) return delivered_by_input_method();
    } else {
      close_ime_session(session);  // the mode was changed after the Start
    }
  }
  auto job = engine_.pool().spawn_blocking([ctx = ctx_, ports = delivery_ports(engine_), text,
                                            mode] { return deliver_text(ctx, ports, text, mode); });
  on_its_way();
  const DeliveryJobResult result = job.wait(ctx_);
  if (result && *result) {
    log::info(kLogTarget, "fallback injected text pasted={} clipboard={}", (*result)->pasted,
              (*result)->clipboard);
  }
  return delivery_of_injection(mode, result);
}

void StreamWorker::dictation_end(const StreamCmd::Finish& finish,
                                 const asr::TranscriptRecord& record, input::InjectionMode mode) {
  DictationDelivery delivery;
  const auto start_sidecar_now = [&] { start_sidecar(finish, record); };
  if (record.status == "done" && !record.text.empty()) {
    delivery = deliver(finish.session, record.text, mode, start_sidecar_now);
  }
  start_sidecar_now();  // when nothing was delivered
  close_ime_session(finish.session);
  const DictationOutcome outcome = dictation_outcome(record, delivery);
  await_sidecar();
  std::optional<HudState> hud;
  std::uint64_t generation = 0;
  {
    auto state = engine_.inner->write();
    state->insert_transcript_cached(finish.name, record);
    note_recognition(*state, record);
    state->asr_diagnostics.last_injection_method = delivery.method.value_or("Skipped");
    state->asr_diagnostics.last_injection_note = delivery.note;
    for (const LogLine& line : outcome.logs)
      state->push_log(line.level, line.message);
    if (state->hud_generation == finish.hud_generation) {
      generation = ++state->hud_generation;
      apply_hud(state->hud, outcome.hud);
      hud = state->hud;
    }
  }
  publish_outcome(std::move(hud), generation, outcome.hide_after_ms);
}

void StreamWorker::macro_end(const StreamCmd::Finish& finish, const asr::TranscriptRecord& record,
                             bool macros_enabled,
                             const std::vector<macros::VoiceMacro>& voice_macros) {
  start_sidecar(finish, record);
  close_ime_session(finish.session);
  const MacroOutcome outcome =
      macro_outcome(record, macros_enabled, voice_macros, [this](std::vector<input::MacroStep> s) {
        return run_macro_steps_with_permission_prompt(engine_, ctx_, std::move(s));
      });
  await_sidecar();
  std::optional<HudState> hud;
  std::uint64_t generation = 0;
  {
    auto state = engine_.inner->write();
    state->insert_transcript_cached(finish.name, record);
    note_recognition(*state, record);
    state->asr_diagnostics.last_injection_method = "VoiceMacro (SW2)";
    state->asr_diagnostics.last_injection_note = outcome.hud_note;
    state->push_log(outcome.log.level, outcome.log.message);
    if (state->hud_generation == finish.hud_generation) {
      generation = ++state->hud_generation;
      state->hud.mode = "macro";
      apply_hud(state->hud,
                {outcome.succeeded ? "done" : "error", outcome.hud_text, outcome.hud_note});
      hud = state->hud;
    }
  }
  publish_outcome(std::move(hud), generation,
                  outcome.succeeded ? hide_delay::kMacroRan : hide_delay::kFailure);
}

void StreamWorker::publish_outcome(std::optional<HudState> hud, std::uint64_t generation,
                                   std::uint64_t hide_after_ms) {
  const bool shown = hud.has_value();
  if (hud) engine_.send_event(CoreEvent::Hud{std::move(*hud)});
  engine_.send_event(CoreEvent::RecordingsChanged{});
  engine_.emit_snapshot();
  if (shown) engine_.schedule_hud_hide(generation, hide_after_ms);
}

}  // namespace kestrival::core::engine
