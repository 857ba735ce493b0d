// WechatSession: one WeChat dictation's playback into the virtual device, with the right Option
// key held from the start until the played audio has drained.
//
//   auto session = WechatSession::start(ctx, env);           // blocks up to 2 s
//   session->push(chunk);                                    // each 16 kHz chunk, in order
//   auto done = WechatSession::finish(ctx, std::move(*session), tail);  // drains, up to 4 s
//
// start() spawns the "wechat-audio" thread, which finds the device, builds and plays the output
// stream, answers once, and then sleeps until the session's stop signal is dropped; the stream
// lives exactly as long as the thread. A session destroyed without finish() stops its stream at
// once (the thread wakes and drops it) and lets go of the key.
//
// Threads: start, push and finish are called by the session's owner, one at a time; push blocks
// only for the Playback lock, which the render callback holds for one buffer. Times are read on
// the clock of start's Context; finish's Context must read the same clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/core/wechat/playback.hpp"
#include "kestrival/core/wechat/shortcut.hpp"
#include "kestrival/platform/audio_out.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::core::wechat {

struct WechatTimings {
  // How long start() waits for the audio thread's answer.
  sync::Clock::duration start_limit = std::chrono::seconds(2);
  // Silence after the key press, so WeChat is listening before the first sample plays.
  sync::Clock::duration start_gate = std::chrono::milliseconds(500);
  // How long finish() waits for the audio to drain.
  sync::Clock::duration drain_limit = std::chrono::seconds(4);
  sync::Clock::duration drain_poll = std::chrono::milliseconds(10);
  // How long the key stays down after the last sample has been heard.
  sync::Clock::duration drain_margin = std::chrono::milliseconds(80);
};

struct WechatEnv {
  // Kept by the audio thread, which may outlive a start() that gave up on it.
  std::shared_ptr<platform::audio_out::Host> host;
  // Must outlive the session.
  platform::Keyboard* keyboard = nullptr;
  WechatTimings timings;
};

class WechatSession {
 public:
  // Failures: the audio thread's answer (the device lookup's text, the configuration's text,
  // "虚拟音频设备配置无效：{channels} 声道，{rate} Hz" for a channel count or rate of 0,
  // "不支持的虚拟音频输出格式：{name}", "打开虚拟音频输出失败：{text}", the play failure's text),
  // the system's text when the thread cannot be spawned, "虚拟音频设备启动超时" when no answer
  // comes within the start limit, or the key press's "key simulation failed: {}". After a failure
  // no key is held, and the audio thread ends with its stream (a late answer finds nobody and is
  // dropped). Throws sync::Cancelled when ctx is stopped.
  [[nodiscard]] static Result<WechatSession, std::string> start(const sync::Context& ctx,
                                                                const WechatEnv& env);

  // Queues one 16 kHz chunk (push_samples). A failed push leaves the session usable.
  [[nodiscard]] Result<void, std::string> push(std::span<const std::int16_t> samples);

  // Pushes the tail, then waits (polling every drain_poll on ctx) until the queue is empty, the
  // last sample was heard drain_margin ago and the start gate has passed; then releases the key
  // and stops the stream. Fails with the push's text, a stream failure's text,
  // "虚拟音频输出收尾超时" after drain_limit, or the key-up's "key simulation failed: {}". The
  // session is consumed in every outcome (on a failure the stream stops first, then the key goes
  // up). Throws sync::Cancelled when ctx is stopped (the key goes up as the session is dropped).
  [[nodiscard]] static Result<void, std::string> finish(const sync::Context& ctx,
                                                        WechatSession session,
                                                        std::span<const std::int16_t> tail);

  WechatSession(WechatSession&&) noexcept = default;
  WechatSession& operator=(WechatSession&&) noexcept = default;
  ~WechatSession() = default;

 private:
  WechatSession(WechatShortcut shortcut, std::shared_ptr<SharedPlayback> playback,
                sync::mpsc::Sender<std::monostate> stop_signal, sync::Clock& clock,
                WechatTimings timings);
  // Whether the drain condition holds at `now`; the stored failure's text when one is set.
  [[nodiscard]] Result<bool, std::string> drained(sync::Clock::time_point now);

  // Destroyed in reverse order: the stop signal first (the thread wakes and drops the stream),
  // then this share of the Playback, then the guard (the key goes up if still held).
  WechatShortcut shortcut_;
  std::shared_ptr<SharedPlayback> playback_;
  sync::mpsc::Sender<std::monostate> stop_signal_;
  sync::Clock* clock_;
  WechatTimings timings_;
};

}  // namespace kestrival::core::wechat
