/*
 * Plays pushed samples to the virtual device while a shortcut is held down. start spawns an audio
 * thread that opens the device and answers with the shared playback, then presses the shortcut;
 * push and the stream's callbacks meet in that playback under its mutex. The thread keeps the
 * stream alive until the session's stop signal is dropped. finish queues the tail, waits until it
 * should have been heard, releases the shortcut and ends the thread.
 */
#include "kestrival/core/wechat/session.hpp"

#include <mutex>
#include <utility>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/sync/bounded.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/core/wechat/device.hpp"
#include "texts.hpp"

namespace kestrival::core::wechat {
namespace {

namespace audio_out = platform::audio_out;

using Answer = Result<std::shared_ptr<SharedPlayback>, std::string>;
using StopSignal = sync::mpsc::Sender<std::monostate>;

// T must match the device's format. Both callbacks share ownership of the playback, so it outlives
// a dropped session, but the clock is a bare pointer and must live as long as the stream.
template <class T>
Result<std::unique_ptr<audio_out::Stream>, std::string> output_stream(
    audio_out::Device& device, const audio_out::OutputConfig& config,
    const std::shared_ptr<SharedPlayback>& playback, sync::Clock& clock) {
  const std::size_t channels = config.channels;
  audio_out::DataCallback<T> data = [playback, channels, clock = &clock](
                                        std::span<T> out,
                                        const audio_out::OutputTimestamp& timestamp) {
    std::lock_guard lock(playback->mutex);
    fill_buffer(playback->state, out, channels, timestamp, clock->now());
  };
  audio_out::ErrorCallback error = [playback](const std::string& message) {
    // The text is built before the lock is taken, which shortens the time the data callback could
    // have to wait.
    std::string text = stream_failure_text(message);
    std::lock_guard lock(playback->mutex);
    record_stream_failure(playback->state, std::move(text));
  };
  auto stream = device.build_output_stream({config.channels, config.sample_rate}, std::move(data),
                                           std::move(error));
  if (!stream) return fail(texts::stream_not_built(stream.error()));
  return stream;
}

Result<std::unique_ptr<audio_out::Stream>, std::string> build_stream(
    audio_out::Device& device, const audio_out::OutputConfig& config,
    const std::shared_ptr<SharedPlayback>& playback, sync::Clock& clock) {
  switch (config.format) {
    case audio_out::SampleFormat::I16:
      return output_stream<std::int16_t>(device, config, playback, clock);
    case audio_out::SampleFormat::I32:
      return output_stream<std::int32_t>(device, config, playback, clock);
    case audio_out::SampleFormat::F32:
      return output_stream<float>(device, config, playback, clock);
    case audio_out::SampleFormat::Other:
      return fail(texts::unsupported_format(config.format_name));
  }
  std::abort();
}

struct Opened {
  std::unique_ptr<audio_out::Stream> stream;
  std::shared_ptr<SharedPlayback> playback;
};

// Everything the audio thread does before it answers.
Result<Opened, std::string> open_output(audio_out::Host& host, sync::Clock& clock) {
  auto found = output_device(host);
  if (!found) return fail(std::move(found.error()));
  auto config = found->device->default_output_config();
  if (!config) return fail(std::move(config.error()));
  // A rate of 0 would stall the resampler and a channel count of 0 the render loop.
  if (config->channels == 0 || config->sample_rate == 0) {
    return fail(texts::invalid_config(config->channels, config->sample_rate));
  }
  auto playback = std::make_shared<SharedPlayback>(config->sample_rate, clock.now());
  auto stream = build_stream(*found->device, *config, playback, clock);
  if (!stream) return fail(std::move(stream.error()));
  // Playing starts before the answer, so start learns of a failure here too. Callbacks may run
  // from now on; they find an empty queue and write silence.
  if (auto played = (*stream)->play(); !played) return fail(std::move(played.error()));
  return Opened{std::move(*stream), std::move(playback)};
}

// The stream is held by a local of this function, so returning is what ends it.
void run_audio_thread(const sync::Context& ctx, audio_out::Host& host, sync::Clock& clock,
                      sync::bounded::Sender<Answer> answer,
                      sync::mpsc::Receiver<std::monostate> stop) {
  auto opened = open_output(host, clock);
  if (!opened) {
    (void)answer.try_send(fail(std::move(opened.error())));
    return;
  }
  // A starter that gave up has dropped its end: the answer is dropped and the stream with it.
  if (!answer.try_send(Answer(opened->playback))) return;
  // Nothing is ever sent: the session dropping its stop signal closes the channel.
  (void)stop.recv(ctx);
}

}  // namespace

WechatSession::WechatSession(WechatShortcut shortcut, std::shared_ptr<SharedPlayback> playback,
                             StopSignal stop_signal, sync::Clock& clock, WechatTimings timings)
    : shortcut_(std::move(shortcut)),
      playback_(std::move(playback)),
      stop_signal_(std::move(stop_signal)),
      clock_(&clock),
      timings_(timings) {}

Result<WechatSession, std::string> WechatSession::start(const sync::Context& ctx,
                                                        const WechatEnv& env) {
  // Each early return below drops stop_signal, which closes the channel and lets a thread already
  // started finish.
  auto [stop_signal, stop] = sync::mpsc::channel<std::monostate>();
  // One slot is enough for the single answer, so the thread's try_send never finds it full.
  auto [answer_tx, answer_rx] = sync::bounded::channel<Answer>(1);
  sync::Clock& clock = ctx.clock();
  // The thread waits on its stop channel only; its own context keeps it off the caller's clock.
  auto task = sync::Task::spawn("wechat-audio", sync::Context(sync::system_clock()),
                                [host = env.host, clock = &clock, answer = std::move(answer_tx),
                                 stop = std::move(stop)](const sync::Context& thread_ctx) mutable {
                                  run_audio_thread(thread_ctx, *host, *clock, std::move(answer),
                                                   std::move(stop));
                                });
  if (!task) return fail(fs::display(fs::os_error(task.error().value())));
  // The thread is not joined, so start can give up on a device that is slow to open.
  task->detach();

  // The outer result tells whether an answer came in time, the inner one how opening the device
  // went.
  auto answer = answer_rx.recv(ctx.child(env.timings.start_limit));
  if (!answer) return fail(texts::start_timed_out());
  if (!*answer) return fail(std::move(answer->error()));
  std::shared_ptr<SharedPlayback> playback = std::move(**answer);

  // Pressed only once the stream runs, so a device that cannot be opened causes no key press.
  auto shortcut = WechatShortcut::press(*env.keyboard);
  if (!shortcut) return fail(input::display(shortcut.error()));
  {
    std::lock_guard lock(playback->mutex);
    // Written under the lock because the data callback reads it. Samples pushed before this time
    // stay queued while silence plays.
    playback->state.start_gate = clock.now() + env.timings.start_gate;
  }
  return WechatSession(std::move(*shortcut), std::move(playback), std::move(stop_signal), clock,
                       env.timings);
}

Result<void, std::string> WechatSession::push(std::span<const std::int16_t> samples) {
  std::lock_guard lock(playback_->mutex);
  return push_samples(playback_->state, samples);
}

// An empty queue means the last sample was handed to the device, not that it was heard, hence
// played_until and the margin. The gate is checked as well, because before it opens played_until
// may still be the creation time.
Result<bool, std::string> WechatSession::drained(sync::Clock::time_point now) {
  std::lock_guard lock(playback_->mutex);
  const Playback& state = playback_->state;
  if (state.error) return fail(*state.error);
  return state.queue.empty() && now >= state.played_until + timings_.drain_margin &&
         now >= state.start_gate;
}

// Takes the session by value, so an early return also drops its stop signal and ends the thread.
Result<void, std::string> WechatSession::finish(const sync::Context& ctx, WechatSession session,
                                                std::span<const std::int16_t> tail) {
  if (auto pushed = session.push(tail); !pushed) return pushed;
  const auto deadline = session.clock_->now() + session.timings_.drain_limit;
  for (;;) {
    const auto now = session.clock_->now();
    auto done = session.drained(now);
    if (!done) return fail(std::move(done.error()));
    // Tested before the deadline, so a queue that drains just at the limit still counts as
    // success.
    if (*done) break;
    if (now >= deadline) return fail(texts::drain_timed_out());
    // The caller's own deadline ends the drain as the drain limit does.
    if (sync::sleep_for(ctx, session.timings_.drain_poll) == sync::WaitStatus::TimedOut) {
      return fail(texts::drain_timed_out());
    }
  }
  // The key goes up while the stream still plays; then the thread ends and the stream stops.
  auto released = WechatShortcut::release(std::move(session.shortcut_));
  { StopSignal stop = std::move(session.stop_signal_); }
  session.playback_.reset();
  // Reported only after the stop, so a failed release does not keep the stream running.
  if (!released) return fail(input::display(released.error()));
  return {};
}

}  // namespace kestrival::core::wechat
