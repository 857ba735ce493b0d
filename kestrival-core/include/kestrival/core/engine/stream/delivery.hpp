// The end of a recording as pure decisions: the transcript records the stream worker makes, how
// a dictated text was delivered, what a voice macro's outcome shows, and the blocking delivery
// and macro jobs with their accessibility prompt.
//
// The decisions are plain functions of their inputs; the two jobs block on key events and the
// clipboard and run on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/asr/config.hpp"
#include "kestrival/asr/transcript.hpp"
#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/sidecars.hpp"
#include "kestrival/core/macros.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/macro_executor.hpp"
#include "kestrival/input/permissions.hpp"

namespace kestrival::core::engine {

inline constexpr std::string_view kStreamingModel = "SenseVoiceSmall INT8 (Streaming)";
inline constexpr std::string_view kWechatModel = "微信输入法";

// The final answer of a streaming session: text trimmed, length to three decimals, "empty" when
// silent or nothing was said.
[[nodiscard]] asr::TranscriptRecord streaming_answer_record(const asr::WorkerResp& answer,
                                                            double seconds);
// A streaming finish that failed: model "LocalSenseVoice".
[[nodiscard]] asr::TranscriptRecord streaming_failure_record(double seconds, std::string error);
// A whole-file recognition that failed: model the provider's display name.
[[nodiscard]] asr::TranscriptRecord whole_file_failure_record(asr::AsrProvider provider,
                                                              double seconds, std::string error);
// A WeChat dictation: "delegated", or "failed" with the failure text.
[[nodiscard]] asr::TranscriptRecord wechat_record(double seconds,
                                                  const std::optional<std::string>& failure);
// A re-transcription waiting or running: the not-started record with `status`.
[[nodiscard]] asr::TranscriptRecord marker_record(std::string status);

// What text delivery and macro steps act on. A job holding a copy keeps the launcher settings and
// the prompt's throttle: it may run on after the engine that made it is gone. The keyboard and
// the clipboard outlive the pool (EnginePorts).
struct DeliveryPorts {
  input::InputPorts input;
  std::shared_ptr<const input::LauncherConfig> launcher;                // not null
  std::shared_ptr<input::AccessibilityPromptThrottle> prompt_throttle;  // not null
  input::InjectionTimings injection_timings = {};
  input::MacroTimings macro_timings = {};
};

// inject_text, then the throttled accessibility prompt when its error or note speaks of the
// missing permission. Blocking.
[[nodiscard]] Result<input::InjectionOutcome, input::InputError> deliver_text(
    const sync::Context& ctx, const DeliveryPorts& ports, std::string_view text,
    input::InjectionMode mode);

// execute_macro_steps, then the throttled prompt when its error speaks of the permission.
// Blocking.
[[nodiscard]] Result<void, input::InputError> run_macro_steps(
    const sync::Context& ctx, const DeliveryPorts& ports, std::span<const input::MacroStep> steps);

// The steps on the pool, awaited without a limit of its own: success, the error's display text,
// or "执行任务异常: {}" when the job itself failed.
[[nodiscard]] Result<void, std::string> run_macro_steps_with_permission_prompt(
    const sync::Context& ctx, sync::BlockingPool& pool, const DeliveryPorts& ports,
    std::vector<input::MacroStep> steps);

// How one dictated text reached the application.
struct DictationDelivery {
  std::optional<std::string> method;
  std::optional<std::string> note;
  bool delivered = false;

  bool operator==(const DictationDelivery&) const = default;
};

using DeliveryJobResult =
    Result<Result<input::InjectionOutcome, input::InputError>, sync::JobError>;

[[nodiscard]] DictationDelivery delivered_by_input_method();
// The fallback delivery's result in the diagnostics' words.
[[nodiscard]] DictationDelivery delivery_of_injection(input::InjectionMode mode,
                                                      const DeliveryJobResult& result);

// One entry of the engine's log.
struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string message;

  bool operator==(const LogLine&) const = default;
};

// The HUD at an outcome; `text` none leaves the HUD's text as it is.
struct HudOutcome {
  HudPhase phase = HudPhase::Idle;
  std::optional<std::string> text;
  std::string note;

  bool operator==(const HudOutcome&) const = default;
};

// What a dictation's (SW1) end shows.
struct DictationOutcome {
  std::vector<LogLine> logs;
  HudOutcome hud;
  sync::Clock::duration hide_after{};

  bool operator==(const DictationOutcome&) const = default;
};

// "not_started" (recognition switched off) ends as "done" with this note, so the HUD closes.
inline constexpr std::string_view kRecognitionOffNote = "语音识别已停用";

[[nodiscard]] DictationOutcome dictation_outcome(const asr::TranscriptRecord& record,
                                                 const DictationDelivery& delivery,
                                                 const HudHideDelays& delays);

// What a voice macro's (SW2) end shows.
struct MacroOutcome {
  LogLine log;
  std::string hud_note;
  std::string hud_text;
  bool succeeded = false;

  bool operator==(const MacroOutcome&) const = default;
};

using StepRunner = std::function<Result<void, std::string>(std::vector<input::MacroStep>)>;

// Matches a recognised utterance and runs the matched macro's steps through `run`.
[[nodiscard]] MacroOutcome macro_outcome(const asr::TranscriptRecord& record,
                                         bool voice_macros_enabled,
                                         std::span<const macros::VoiceMacro> voice_macros,
                                         const StepRunner& run);

}  // namespace kestrival::core::engine
