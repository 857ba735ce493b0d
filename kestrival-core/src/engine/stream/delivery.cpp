/*
 * Turns the end of a recording into records, deliveries and outcomes. A recogniser's answer or
 * failure first becomes a TranscriptRecord, whose status string then steers dictation_outcome and
 * macro_outcome. Text injection and macro steps run through the ports they are given, and a
 * failure that points to the accessibility permission also triggers a throttled prompt. The
 * outcome builders hold no state and only return the log lines, HUD content and hide delay, which
 * the caller publishes; macro_outcome alone has a side effect, through the runner it is handed.
 */
#include "kestrival/core/engine/stream/delivery.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/stream/stream_texts.hpp"
#include "kestrival/asr/wav_check.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/macros/matching.hpp"

namespace kestrival::core::engine {
namespace {

// Every permission failure of key events names the accessibility setting.
bool mentions_accessibility(std::string_view text) {
  return text.find(texts::kAccessibilityWord) != std::string_view::npos;
}

std::string_view flag(bool value) {
  return value ? "true" : "false";
}

// Shared base of the failure records. Text and latency stay as not_started() sets them, and
// `seconds` is stored as passed, without the rounding that a streaming answer gets.
asr::TranscriptRecord failed_record(double seconds, std::string model, std::string error) {
  asr::TranscriptRecord record = asr::TranscriptRecord::not_started();
  record.seconds = seconds;
  record.status = "failed";
  record.model = std::move(model);
  record.updated = time::now_rfc3339_utc();
  record.error = std::move(error);
  return record;
}

}  // namespace

asr::TranscriptRecord streaming_answer_record(const asr::WorkerResp& answer, double seconds) {
  std::string text(text::trim(answer.text));
  // Must be worked out before the text is moved into the record below. The recogniser's own
  // silence flag wins over any text: a silent answer that still carries "ok" keeps that text but
  // gets the status "empty", so it is not delivered.
  const bool empty = answer.silent || text.empty();
  return asr::TranscriptRecord{.text = std::move(text),
                               .seconds = asr::round_seconds(seconds),
                               .elapsed_ms = answer.elapsed_ms,
                               .status = empty ? "empty" : "done",
                               .model = std::string(kStreamingModel),
                               .updated = time::now_rfc3339_utc(),
                               .error = std::nullopt};
}

asr::TranscriptRecord streaming_failure_record(double seconds, std::string error) {
  return failed_record(seconds, std::string(asr::display_name(asr::AsrProvider::LocalSenseVoice)),
                       std::move(error));
}

asr::TranscriptRecord whole_file_failure_record(asr::AsrProvider provider, double seconds,
                                                std::string error) {
  return failed_record(seconds, std::string(asr::display_name(provider)), std::move(error));
}

// The input method makes the text itself, so success is "delegated" rather than "done", and the
// record holds no transcript of its own. A set `failure` gives an ordinary failed record instead.
asr::TranscriptRecord wechat_record(double seconds, const std::optional<std::string>& failure) {
  if (failure) return failed_record(seconds, std::string(kWechatModel), *failure);
  asr::TranscriptRecord record = asr::TranscriptRecord::not_started();
  record.seconds = seconds;
  record.status = "delegated";
  record.model = std::string(kWechatModel);
  record.updated = time::now_rfc3339_utc();
  return record;
}

// A placeholder for a recording whose result is still to come; retranscribe.cpp caches it as
// "queued" and then as "processing".
asr::TranscriptRecord marker_record(std::string status) {
  asr::TranscriptRecord record = asr::TranscriptRecord::not_started();
  record.status = std::move(status);
  return record;
}

Result<input::InjectionOutcome, input::InputError> deliver_text(const sync::Context& ctx,
                                                                const DeliveryPorts& ports,
                                                                std::string_view text,
                                                                input::InjectionMode mode) {
  auto result = input::inject_text(ctx, ports.input, text, mode, ports.injection_timings);
  // A successful injection can still report a missing permission in its note, so both branches are
  // searched. The error is read only when there is no result.
  const bool missing_permission = result ? (result->note && mentions_accessibility(*result->note))
                                         : mentions_accessibility(input::display(result.error()));
  if (missing_permission) {
    (void)ports.prompt_throttle->prompt_accessibility_if_missing_throttled(ports.input.keyboard);
  }
  // The prompt is a side effect: its own result is dropped and the caller gets the injection's
  // result unchanged.
  return result;
}

Result<void, input::InputError> run_macro_steps(const sync::Context& ctx,
                                                const DeliveryPorts& ports,
                                                std::span<const input::MacroStep> steps) {
  // The launcher is dereferenced on every run, so it must be set even when no step launches
  // anything. The prompt throttle is needed only once a permission failure shows up.
  const input::MacroPorts macro_ports{ports.input, *ports.launcher};
  auto result = input::execute_macro_steps(ctx, macro_ports, steps, ports.macro_timings);
  if (!result && mentions_accessibility(input::display(result.error()))) {
    (void)ports.prompt_throttle->prompt_accessibility_if_missing_throttled(ports.input.keyboard);
  }
  return result;
}

Result<void, std::string> run_macro_steps_with_permission_prompt(
    const sync::Context& ctx, sync::BlockingPool& pool, const DeliveryPorts& ports,
    std::vector<input::MacroStep> steps) {
  // The job keeps its own copies: it may outlive a waiter that was stopped.
  auto job = pool.spawn_blocking(
      [ctx, ports, steps = std::move(steps)] { return run_macro_steps(ctx, ports, steps); });
  // Two layers of failure follow: `done` fails when the job could not be waited for to its end,
  // `*done` when the job ran but a macro step failed. Both are flattened to text, with different
  // wording.
  auto done = job.wait(ctx);
  if (!done) return fail(fmt::format(texts::kMacroJobFailed, sync::display(done.error())));
  if (!*done) return fail(input::display(done->error()));
  return {};
}

// Used once the input method has confirmed the commit. As `delivered` is true, dictation_outcome
// logs no warning, and this note takes the place of the default one on the HUD.
DictationDelivery delivered_by_input_method() {
  return {.method = "NativeIME",
          .note = std::string(texts::kCommittedByInputMethod),
          .delivered = true};
}

// Unwraps the same two layers, the wait first and then the injection, into what the diagnostics
// show. The order matters, since the inner result may only be read once the outer one holds a
// value.
DictationDelivery delivery_of_injection(input::InjectionMode mode,
                                        const DeliveryJobResult& result) {
  const std::string_view name = input::diagnostic_name(mode);
  if (!result) {
    return {.method = "TaskPanic",
            .note = fmt::format(texts::kDeliveryJobFailed, sync::display(result.error())),
            .delivered = false};
  }
  if (!*result) {
    return {.method = fmt::format("{} (error)", name),
            .note = fmt::format(texts::kAutoDeliveryFailed, input::display(result->error())),
            .delivered = false};
  }
  const input::InjectionOutcome& outcome = **result;
  // Only a paste counts as delivered. With pasted=false and clip=true the method ends in
  // "(pasted=false, clip=true)" and `delivered` is false, so a note that came with it is logged as
  // a warning.
  return {.method = fmt::format("{} (pasted={}, clip={})", name, flag(outcome.pasted),
                                flag(outcome.clipboard)),
          .note = outcome.note,
          .delivered = outcome.pasted};
}

// Maps the record's status to log lines, HUD content and a hide delay. The delay starts as the one
// for a finished dictation, and only a failure replaces it.
DictationOutcome dictation_outcome(const asr::TranscriptRecord& record,
                                   const DictationDelivery& delivery, const HudHideDelays& delays) {
  DictationOutcome out;
  out.hide_after = delays.dictation_done;
  if (record.status == "done") {
    // The warning needs a note to explain it and goes in ahead of the final text, so the log gives
    // the reason first.
    if (!record.text.empty() && !delivery.delivered && delivery.note) {
      out.logs.push_back(
          {LogLevel::Warn, fmt::format(texts::kNotDeliveredDirectly, *delivery.note)});
    }
    out.logs.push_back(
        {LogLevel::Success, fmt::format(texts::kFinalText, record.elapsed_ms, record.text)});
    out.hud = {HudPhase::Done, record.text,
               delivery.note.value_or(std::string(texts::kDeliveredNote))};
  } else if (record.status == "empty") {
    out.logs.push_back({LogLevel::Info, std::string(texts::kSilenceSkipped)});
    out.hud = {HudPhase::Done, std::string(), std::string(texts::kNoSpeechNote)};
  } else if (record.status == "failed") {
    std::string reason = record.error.value_or(std::string(texts::kRecognitionFailed));
    out.logs.push_back({LogLevel::Error, fmt::format(texts::kRecognitionFailedLog, reason)});
    // No text here means that the HUD keeps the text it has, whereas the empty string in the
    // silent case clears it. The reason is moved last because the log line above still needs it.
    out.hud = {HudPhase::Error, std::nullopt, std::move(reason)};
    out.hide_after = delays.failure;
  } else {
    // Recognition switched off: nothing to show but that, and the HUD must not stay up.
    out.hud = {HudPhase::Done, std::string(), std::string(kRecognitionOffNote)};
  }
  return out;
}

// Checks run from the recording to the command: silence, failed recognition, macros switched off,
// no match. Each returns early, so `run` is called at most once and only for a matched macro. The
// fields are the log line, the HUD note, the HUD text and whether it succeeded.
MacroOutcome macro_outcome(const asr::TranscriptRecord& record, bool voice_macros_enabled,
                           std::span<const macros::VoiceMacro> voice_macros,
                           const StepRunner& run) {
  const std::string& said = record.text;
  if (record.status == "empty") {
    return {{LogLevel::Info, std::string(texts::kMacroSilenceIgnored)},
            std::string(texts::kNoCommandNote),
            "",
            false};
  }
  // Catches every status other than "done", and also a "done" record without text, which would
  // give the matcher nothing to compare. Silence was handled above because it is logged as
  // information, not as an error.
  if (record.status != "done" || said.empty()) {
    std::string reason = record.error.value_or(std::string(texts::kRecognitionFailed));
    return {
        {LogLevel::Error, fmt::format(texts::kMacroRecognitionFailed, reason)}, reason, "", false};
  }
  if (!voice_macros_enabled) {
    return {{LogLevel::Warn, fmt::format(texts::kMacrosOffIgnored, said)},
            std::string(texts::kMacrosOffNote),
            said,
            false};
  }
  auto matched = macros::match_voice_macro(voice_macros, said);
  if (!matched) {
    return {{LogLevel::Warn, fmt::format(texts::kNoVoiceMacroMatched, said)},
            fmt::format(texts::kNoVoiceMacroMatchedNote, said),
            said,
            false};
  }
  // Only the steps are moved out of the match; its name is still needed for the messages below.
  // The call returns when the runner does, so a long macro holds up the caller.
  auto ran = run(std::move(matched->steps));
  if (!ran) {
    return {{LogLevel::Error, fmt::format(texts::kMacroFailed, matched->name, ran.error())},
            fmt::format(texts::kMacroFailedNote, ran.error()),
            matched->name,
            false};
  }
  return {
      {LogLevel::Success, fmt::format(texts::kMacroRan, matched->name, said, record.elapsed_ms)},
      fmt::format(texts::kMacroRanNote, matched->name),
      matched->name,
      true};
}

}  // namespace kestrival::core::engine
