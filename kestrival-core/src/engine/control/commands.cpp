/*
 * Carries out the engine's one-off commands: touchpad gain, input method set-up, HUD dismissal,
 * macro runs and resets, and log clearing. They share the engine state behind `inner`, and each
 * takes that lock in a short block, copies out what it needs and lets go before it runs macro
 * steps, waits for a job or sends an event. Commands that succeed in running a macro or enabling
 * the input method then lock again to add a log line and emit a snapshot. A failure returns its
 * text before that point, so it adds no success line.
 */
#include "kestrival/core/engine/control/commands.hpp"

#include <fmt/format.h>

#include "engine/control/control_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/core/engine/control/config_commit.hpp"
#include "kestrival/core/engine/control/touchpad_gain.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"

namespace kestrival::core::engine {
namespace {

// The inner block ends the write guard before emit_snapshot, so the snapshot is emitted after the
// new line is in and without this lock held.
void log_success_and_emit(const KestrivalEngine& engine, std::string message) {
  {
    auto s = parts(engine).inner->write();
    s->push_log(LogLevel::Success, std::move(message));
  }
  engine.emit_snapshot();
}

}  // namespace

Result<std::uint8_t, std::string> touchpad_gain(const KestrivalEngine& engine,
                                                const sync::Context& ctx, std::string_view address,
                                                std::optional<std::uint8_t> gain) {
  if (auto invalid = check_touchpad_gain(gain)) return fail(std::move(*invalid));
  // The sender is looked up from device, channel and pause flag under one read lock, so the three
  // belong to the same moment. The request itself runs after the lambda has released the lock.
  Result<TouchpadSender, std::string> sender = [&] {
    auto s = parts(engine).inner->read();
    return touchpad_sender_for({s->device, s->touchpad_tx, s->audio_paused}, address);
  }();
  if (!sender) return fail(std::move(sender.error()));
  return request_touchpad_gain(ctx, *sender, gain);
}

Result<input::ime::ImeStatus, std::string> enable_native_ime(const KestrivalEngine& engine,
                                                             const sync::Context& ctx) {
  // The job captures its own copies of the sources handle and the context, so it does not refer to
  // this call's frame if the wait below ends early.
  auto job = engine.pool().spawn_blocking([sources = parts(engine).runtime->ime_sources, ctx] {
    return sources->register_and_enable_ime(ctx);
  });
  auto registered = job.wait(ctx);
  // Two layers can fail: the outer result says whether the job was waited for to its end, the
  // inner one whether the registration worked.
  if (!registered) return fail(sync::display(registered.error()));
  if (!*registered) return fail(std::move(registered->error()));
  // The returned status is read afresh after registration; only the log line uses the job's own
  // detail text.
  input::ime::ImeStatus status = parts(engine).ime.refresh_system_status(ctx);
  log_success_and_emit(engine,
                       fmt::format(fmt::runtime(texts::kImeStatusUpdated), (*registered)->detail));
  return status;
}

void dismiss_hud(const KestrivalEngine& engine) {
  HudState hud;
  {
    auto s = parts(engine).inner->write();
    // The generation and the hidden state change under one write lock, so a reader never sees one
    // without the other.
    s->hud_generation += 1;
    s->hud.visible = false;
    s->hud.phase = HudPhase::Idle;
    // Copied under the lock, so the event carries the state as dismissed even if the HUD changes
    // before it is sent.
    hud = s->hud;
  }
  engine.send_event(CoreEvent::Hud{std::move(hud)});
}

Result<std::string, std::string> execute_macro_by_id(const KestrivalEngine& engine,
                                                     const sync::Context& ctx,
                                                     std::string_view macro_id) {
  // Holds a copy, because the steps run without the lock and the configuration may change
  // meanwhile. With duplicate ids the first macro in the list wins.
  std::optional<macros::VoiceMacro> found;
  {
    auto s = parts(engine).inner->read();
    for (const auto& macro : s->config.voice_macros) {
      if (macro.id == macro_id) {
        found = macro;
        break;
      }
    }
  }
  if (!found) return fail(fmt::format(fmt::runtime(texts::kMacroNotFound), macro_id));
  if (found->steps.empty())
    return fail(fmt::format(fmt::runtime(texts::kMacroWithoutSteps), found->name));
  if (auto ran = run_macro_steps_with_permission_prompt(engine, ctx, found->steps); !ran)
    return fail(std::move(ran.error()));
  log_success_and_emit(engine, fmt::format(fmt::runtime(texts::kMacroRunManually), found->name));
  return fmt::format(fmt::runtime(texts::kMacroExecuted), found->name);
}

Result<MacroTestResult, std::string> test_macro_utterance(const KestrivalEngine& engine,
                                                          const sync::Context& ctx,
                                                          std::string_view utterance,
                                                          bool execute) {
  bool enabled = false;
  std::vector<macros::VoiceMacro> list;
  {
    auto s = parts(engine).inner->read();
    enabled = s->config.voice_macros_enabled;
    // With macros disabled the list stays empty and is not copied.
    if (enabled) list = s->config.voice_macros;
  }
  auto outcome = test_utterance(enabled, list, utterance);
  // A dry run or an utterance without a match ends here, with no log line and no snapshot.
  if (!outcome.match || !execute) return std::move(outcome.result);
  if (auto ran = run_macro_steps_with_permission_prompt(engine, ctx, outcome.match->steps); !ran)
    return fail(std::move(ran.error()));
  // Marked as executed only after the steps have succeeded; a failed run returns its error
  // instead.
  auto result = as_executed(std::move(outcome.result));
  log_success_and_emit(engine, executed_log_line(result, utterance));
  return result;
}

// Built as text with the macros' own write_json and parsed back, so the patch has the same form as
// the saved file. merge() assigns arrays whole, so applying it through merge() replaces the user's
// macro list rather than adding to it.
json::Value default_macros_patch() {
  std::string text;
  json::Writer w(text);
  w.begin_object().key("voice_macros").begin_array();
  for (const auto& macro : macros::default_voice_macros())
    write_json(w, macro);
  w.end_array();
  // Storing the current version keeps migrate() from merging built-in macros into the fresh list
  // at the next load.
  w.field("macro_preset_version", config::kMacroPresetVersion);
  w.field("voice_macros_enabled", true);
  w.end_object();
  return *json::parse(text);
}

Result<AppSnapshot, std::string> reset_default_macros(const KestrivalEngine& engine,
                                                      const sync::Context& ctx) {
  return patch_config(engine, ctx, default_macros_patch());
}

AppSnapshot clear_logs(const KestrivalEngine& engine) {
  {
    auto s = parts(engine).inner->write();
    s->logs.clear();
    // Pushed after the clear, or the notice would be wiped with the rest.
    s->push_log(LogLevel::Info, std::string(texts::kLogsCleared));
  }
  engine.emit_snapshot();
  return engine.snapshot();
}

}  // namespace kestrival::core::engine
