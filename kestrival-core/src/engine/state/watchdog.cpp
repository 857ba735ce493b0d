// The watchdog: every 500 ms it closes a recording whose packets stopped before its END, and
// every 20th tick it unloads a recognition worker that has been idle for the configured time.
#include "engine/state/state.hpp"
#include "engine/state/state_texts.hpp"
#include "engine/state/watchdog_rules.hpp"
#include "kestrival/base/sync/ticker.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {
namespace {

struct StallOutcome {
  std::optional<HudState> hud;
  std::optional<std::uint64_t> hide_generation;
};

// Under the write lock. The stream command goes out before the lock is released, so it stays in
// order with those of packet processing.
StallOutcome close_stalled(const KestrivalEngine& engine, EngineInner& s) {
  const auto last = s.recorder ? std::optional(s.recorder->last_frame_at) : std::nullopt;
  const auto action = stall_action(last, s.frames, s.now(), engine.timings().stall_limit);
  if (action == StallAction::None) return {};
  s.error_count += 1;
  s.stream_timeouts += 1;
  s.last_error = std::string(texts::kStallError);
  StallOutcome out;
  if (action == StallAction::Close) {
    s.parser.reset();
    if (auto closed = s.close_interrupted_recording(std::string(texts::kStallClosed))) {
      (void)parts(engine).stream_cmds.send(StreamCmd::Cancel{closed->session});
      out.hide_generation = closed->hud_generation;
    }
  } else if (auto finished = s.finalize_recorder(s.frames, 0, std::string(texts::kStallSalvaged))) {
    (void)parts(engine).stream_cmds.send(std::move(finished->first));
    out.hide_generation = finished->second;
  }
  out.hud = s.hud;
  return out;
}

void check_stall(const KestrivalEngine& engine) {
  StallOutcome out;
  {
    auto s = parts(engine).inner->write();
    out = close_stalled(engine, *s);
  }
  if (out.hide_generation)
    engine.schedule_hud_hide(*out.hide_generation, engine.timings().hud_hide.recording_closed);
  if (out.hud) {
    engine.send_event(CoreEvent::Hud{std::move(*out.hud)});
    engine.send_event(CoreEvent::RecordingsChanged{});
    engine.emit_snapshot();
  }
}

// The runner never waits for its worker slot here: a worker in use is not idle.
void unload_idle_worker(const KestrivalEngine& engine, const sync::Context& ctx) {
  std::uint64_t limit_secs = 0;
  {
    auto s = parts(engine).inner->read();
    limit_secs = s->config.asr.idle_unload_secs;
  }
  if (!parts(engine).asr->unload_if_idle(ctx, limit_secs)) return;
  {
    auto s = parts(engine).inner->write();
    s->push_log(LogLevel::Info, std::string(texts::kIdleWorkerUnloaded));
  }
  engine.emit_snapshot();
}

}  // namespace

Result<void, std::string> KestrivalEngine::spawn_watchdog() const {
  return spawn_task("kestrival-watchdog", [engine = *this](const sync::Context& ctx) {
    sync::Ticker ticker(engine.timings().watchdog_period);
    std::uint32_t ticks = 0;
    for (;;) {
      (void)ticker.tick(ctx);
      check_stall(engine);
      ticks += 1;
      if (is_idle_check_tick(ticks, engine.timings().idle_check_ticks))
        unload_idle_worker(engine, ctx);
    }
  });
}

}  // namespace kestrival::core::engine
