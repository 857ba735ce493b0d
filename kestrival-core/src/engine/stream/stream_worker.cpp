// The stream worker's loop, and what it does while a key is held: sessions, audio to the
// recogniser or to WeChat, partial texts, cancels.
#include "kestrival/core/engine/stream/stream_worker.hpp"

#include <utility>

#include "engine/state/state.hpp"
#include "engine/stream/stream_worker_gather.hpp"
#include "engine/stream/stream_worker_impl.hpp"
#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::core::engine {
namespace {

// The local provider is the one that takes audio while the key is held; the answer decides whether
// a Start opens a stream and whether later chunks are kept.
bool is_local(const asr::AsrConfig& config) {
  return config.provider == asr::AsrProvider::LocalSenseVoice;
}

// Truncates to whole milliseconds and turns a negative span into 0, since the cast to unsigned
// would make it huge: 1.9 ms gives 1, -5 ms gives 0.
std::uint64_t whole_ms(sync::Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

Result<void, std::string> spawn_stream_worker(const KestrivalEngine& engine,
                                              sync::mpsc::Receiver<StreamCmd> commands) {
  auto task = engine.spawn_owned_task(
      "stream-worker", [engine, commands = std::move(commands)](const sync::Context& ctx) mutable {
        StreamWorker(engine, std::move(commands), ctx).run();
      });
  if (!task) return fail(std::move(task.error()));
  std::lock_guard lock(parts(engine).stream_task->mutex);
  parts(engine).stream_task->task = std::move(*task);
  return {};
}

// Records the failure in any case, but touches the HUD only while the failing session is still the
// one being recorded, so a late error cannot overwrite a newer recording's HUD. The write guard
// ends with the inner block, before the snapshot goes out.
void wechat_error(const KestrivalEngine& engine, std::uint64_t session, std::string message) {
  {
    auto state = parts(engine).inner->write();
    state->last_error = message;
    state->push_log(LogLevel::Error, message);
    if (state->recorder && state->recorder->session == session) {
      state->hud.phase = HudPhase::Error;
      state->hud.note = SharedText(bounded_note(std::move(message)));
      engine.send_event(CoreEvent::Hud{state->hud});
    }
  }
  engine.emit_snapshot();
}

StreamWorker::StreamWorker(KestrivalEngine engine, sync::mpsc::Receiver<StreamCmd> commands,
                           const sync::Context& ctx)
    : engine_(std::move(engine)), commands_(std::move(commands)), ctx_(ctx) {
  // Goes through engine_, as the parameter has been moved from. The configuration copied here
  // holds until the first Start brings its own.
  auto state = parts(engine_).inner->read();
  asr_config_ = state->config.asr;
  chunks_ = state->env().chunks;
}

void StreamWorker::run() {
  while (auto command = next_command())
    handle(std::move(*command));
}

std::optional<StreamCmd> StreamWorker::next_command() {
  // A command held back by gathering came off the channel earlier, so it goes first. exchange also
  // empties the slot; a plain move would leave the optional engaged and the command would come
  // round again.
  if (pending_cmd_) return std::exchange(pending_cmd_, std::nullopt);
  auto got = commands_.recv(ctx_);
  if (!got) return std::nullopt;  // closed and empty
  return std::move(*got);
}

std::optional<StreamCmd> StreamWorker::waiting_command() {
  auto got = commands_.try_recv();
  if (!got) return std::nullopt;
  return std::move(*got);
}

void StreamWorker::handle(StreamCmd command) {
  if (auto* audio = std::get_if<StreamCmd::Audio>(&command.value)) {
    // Audio that nobody takes is dropped chunk by chunk: gathered, it would only grow a buffer.
    if (drops_audio_of(audio->session)) return chunks_->give_back(std::move(audio->pcm));
    Gathered gathered = gather_audio(
        std::move(*audio), [this] { return waiting_command(); }, *chunks_);
    // Nothing is overwritten here: next_command empties the slot before it hands out a command.
    pending_cmd_ = std::move(gathered.pending);
    if (!gathered.now) return;
    // The assignment may replace the Audio with a Finish or a Cancel, so `audio` must not be used
    // after it; the code below looks the alternative up again.
    command = std::move(*gathered.now);
  }
  // Handlers take the command by reference, which leaves its buffers here to be given back
  // afterwards.
  std::visit(
      [this](auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, StreamCmd::Start>) on_start(cmd);
        if constexpr (std::is_same_v<T, StreamCmd::Audio>) on_audio(cmd);
        if constexpr (std::is_same_v<T, StreamCmd::Finish>) on_finish(cmd);
        if constexpr (std::is_same_v<T, StreamCmd::Cancel>) on_cancel(cmd);
      },
      command.value);
  // The buffers the packet path filled go back to it, a Finish's tail (the recording's last
  // one) included.
  if (auto* audio = std::get_if<StreamCmd::Audio>(&command.value))
    chunks_->give_back(std::move(audio->pcm));
  if (auto* finish = std::get_if<StreamCmd::Finish>(&command.value))
    chunks_->give_back(std::move(finish->tail));
}

void StreamWorker::on_start(StreamCmd::Start& start) {
  wechat_session_.reset();  // a running WeChat session stops and lets go of its key
  asr_config_ = std::move(start.asr_config);
  const std::uint64_t session = start.session;
  if (start.wechat) {
    const wechat::WechatEnv env{engine_.ports().audio_out, engine_.ports().keyboard,
                                engine_.ports().wechat_timings};
    auto started = wechat::WechatSession::start(ctx_, env);
    if (!started) {
      // The text is copied first and moved into the hold second. The hold keeps the session
      // number, so its later audio ends in on_audio instead of going to the recogniser.
      wechat_error(engine_, session, started.error());
      wechat_session_ = WechatHold{session, std::move(started.error())};
    } else {
      wechat_session_ = WechatHold{session, std::move(*started)};
    }
    return;
  }
  // The guard is a temporary that ends with this statement, so the state is not locked during
  // begin_session.
  const input::InjectionMode mode = parts(engine_).inner->read()->config.injection_mode;
  // An input-method session of an older Start is forgotten, not cancelled.
  ime_session_.reset();
  if (start.trigger == Trigger::Dictation && mode == input::InjectionMode::NativeIme) {
    const bool began = parts(engine_).ime.begin_session(ctx_, session);
    log::info(kLogTarget, "IME begin_session(#{}) -> {}", session, began);
    if (began) ime_session_ = session;
  }
  if (is_local(asr_config_)) {
    auto answer =
        parts(engine_).asr->send_worker_req(ctx_, asr_config_, asr::stream_start_request(session));
    // A failed start is only logged; the session's chunks are still pushed.
    if (!answer) log::warn(kLogTarget, "stream_start failed: {}", asr::display(answer.error()));
  }
}

// A recording recognised from its file gets nothing while the key is held; a WeChat session takes
// its audio, even with a recogniser that streams.
bool StreamWorker::drops_audio_of(std::uint64_t session) const {
  const bool wechat = wechat_session_ && wechat_session_->session == session;
  return !wechat && !is_local(asr_config_);
}

void StreamWorker::on_audio(StreamCmd::Audio& audio) {
  if (wechat_session_ && wechat_session_->session == audio.session) {
    auto* live = std::get_if<wechat::WechatSession>(&wechat_session_->outcome);
    if (!live) return;  // its start or an earlier push failed
    auto pushed = live->push(audio.pcm);
    if (!pushed) {
      // Dropping the session stops its playback and releases the key.
      wechat_session_->outcome = pushed.error();
      wechat_error(engine_, audio.session, std::move(pushed.error()));
    }
    return;
  }
  // Only the local provider gets here: handle has already dropped the audio of a session that is
  // neither WeChat's nor local.
  push_to_recogniser(audio.session, audio.pcm);
}

void StreamWorker::push_to_recogniser(std::uint64_t session, const std::vector<std::int16_t>& pcm) {
  // The latency spans the base64 encoding as well as the wait for the answer. Chunks that arrive
  // meanwhile queue up and are joined by the next gather_audio.
  const auto t0 = engine_.clock().now();
  auto answer = parts(engine_).asr->send_worker_req(
      ctx_, asr_config_, asr::stream_push_request(session, asr::pcm_i16_to_b64(pcm)));
  if (!answer) {
    log::warn(kLogTarget, "stream partial decode error: {}", asr::display(answer.error()));
    return;
  }
  std::string partial(text::trim(answer->text));
  // Silence or a blank answer leaves the last partial text on show.
  if (answer->silent || partial.empty()) return;
  show_partial(session, std::move(partial), whole_ms(engine_.clock().now() - t0));
}

void StreamWorker::show_partial(std::uint64_t session, std::string text, std::uint64_t latency_ms) {
  log::info(kLogTarget, "streaming partial(#{}): {}", session, text);
  // An empty ime_session_ equals no number, so without an input-method session this is skipped.
  if (ime_session_ == session) parts(engine_).ime.update_partial(session, text);
  HudState hud;
  {
    auto state = parts(engine_).inner->write();
    state->asr_diagnostics.stream_partial_count += 1;
    state->asr_diagnostics.last_partial_latency_ms = latency_ms;
    // A late answer after the key's release leaves the "transcribing" HUD as it is.
    if (state->hud.phase == HudPhase::Recording) state->hud.text = SharedText(text);
    state->asr_diagnostics.last_partial_text = std::move(text);
    // Copies the HUD under the lock, so the event can be sent after the lock is gone.
    hud = state->hud;
  }
  engine_.send_event(CoreEvent::Hud{std::move(hud)});
}

void StreamWorker::on_cancel(const StreamCmd::Cancel& cancel) {
  // A WeChat session was never opened at the recogniser, so dropping it ends the cancel; a hold
  // with failure text goes the same way.
  if (wechat_session_ && wechat_session_->session == cancel.session) {
    wechat_session_.reset();
    return;
  }
  if (ime_session_ == cancel.session) {
    parts(engine_).ime.cancel_and_restore(ctx_, cancel.session);
    ime_session_.reset();
  }
  parts(engine_).asr->stream_cancel(ctx_, cancel.session);
}

}  // namespace kestrival::core::engine
