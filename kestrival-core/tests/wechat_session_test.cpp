// One WeChat dictation end to end: a fake virtual device whose render calls the test pumps, a
// recording keyboard, and a ManualClock for the 2 s, 500 ms, 80 ms and 4 s limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/core/wechat/session.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::core::wechat {
namespace {

using namespace std::chrono_literals;
using platform::KeyEvent;
using platform::KeyEventType;
using platform::audio_out::FakeDevice;
using platform::audio_out::FakeHost;
using platform::audio_out::OutputConfig;
using platform::audio_out::OutputTimestamp;
using platform::audio_out::SampleFormat;
using time_point = sync::Clock::time_point;

const KeyEvent kRightOptionDown{KeyEventType::FlagsChanged, 61, 0x80040, {}};
const KeyEvent kRightOptionUp{KeyEventType::FlagsChanged, 61, 0, {}};

const OutputConfig kStereoF32{2, 48000, SampleFormat::F32, "f32"};

// A render call whose buffer will be heard 10 ms after the call.
const OutputTimestamp kLead10ms{5s, 5s + 10ms};

// The clock stands still until a test advances it, so the times of posted keys can be compared
// exactly. The keyboard stamps its events from that clock, and t0 is read before a test moves
// time.
struct WechatSessionTest : testkit::ManualClockTest {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeDevice> device;
  platform::RecordingKeyboard keyboard{clock};
  time_point t0 = clock.now();

  // Replaces device, so the helpers below talk to the one added last; the default name is the one
  // the session looks for.
  void add_device(const OutputConfig& config, const std::string& name = "BlackHole 2ch") {
    device = std::make_shared<FakeDevice>(name, config);
    host->add(device);
  }
  // Hands out a fresh value on each call, so a test may change the timings of its copy. It points
  // at the fixture's keyboard, so no session may outlive the fixture.
  WechatEnv env() { return {host, &keyboard, {}}; }

  WechatSession start_ok() {
    auto session = WechatSession::start(root, env());
    if (!session) ADD_FAILURE() << session.error();
    return std::move(*session);
  }

  template <class T>
  std::vector<T> render(std::size_t frames, std::size_t channels,
                        const OutputTimestamp& timestamp = kLead10ms) {
    // Prefilled with 99 so that a sample the device leaves unwritten fails the comparisons instead
    // of passing for silence.
    std::vector<T> buffer(frames * channels, T{99});
    EXPECT_TRUE(device->render(std::span(buffer), timestamp));
    return buffer;
  }

  // Runs finish on a task and moves the clock in 10 ms steps while it waits; at most `limit` of
  // virtual time.
  Result<void, std::string> drive_finish(WechatSession session, std::vector<std::int16_t> tail = {},
                                         sync::Clock::duration limit = 10s) {
    // finish blocks on the manual clock, so it runs on a task while this thread moves time; the
    // session belongs to that task from here on.
    auto got = testkit::run_in_task(root, [session = std::move(session), tail = std::move(tail)](
                                              const sync::Context& ctx) mutable {
      return WechatSession::finish(ctx, std::move(session), tail);
    });
    const time_point until = clock.now() + limit;
    for (;;) {
      if (auto result = got.try_recv()) return std::move(*result);
      if (clock.now() >= until) {
        ADD_FAILURE() << "finish still waits";
        return fail(std::string("still waiting"));
      }
      // Time moves only while something waits on the clock; steps taken before finish had set its
      // deadline would shift the key-up time. The 10 ms step divides the 80 ms, 500 ms and 4 s
      // limits, so such a deadline is met exactly, not overshot.
      if (clock.wait_for_waiters(1, 20ms)) clock.advance(10ms);
    }
  }

  std::vector<platform::RecordingKeyboard::Posted> keys() const { return keyboard.posted(); }
};

// What linear interpolation at `rate` gives for output k, written from the output's own position
// (k * 16000 / rate input samples), not from the resampler's running state.
float expected_output(const std::vector<std::int16_t>& input, std::uint32_t rate, std::size_t k) {
  // Worked at 48000 Hz for k = 4: position 64000, i = 1, phase 16000, so the result lies one third
  // of the way from input[0] to input[1]. The 64-bit product and integer remainder keep the phase
  // free of accumulated rounding.
  const std::uint64_t position = static_cast<std::uint64_t>(k) * 16000;
  const std::size_t i = position / rate;
  const auto phase = static_cast<std::uint32_t>(position - static_cast<std::uint64_t>(i) * rate);
  const float x = static_cast<float>(input[i]) / 32768.0f;
  const float prev = i == 0 ? x : static_cast<float>(input[i - 1]) / 32768.0f;
  // Callers compare with exact equality, so the order of these float operations matters: an
  // algebraically equal form could round differently.
  return prev + (static_cast<float>(phase) / static_cast<float>(rate)) * (x - prev);
}

// n must be at least 9, because samples 7 and 8 are overwritten.
std::vector<std::int16_t> test_signal(std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(0.013 * i * i)));
  // Rounding 32767 times a sine never gives -32768, so the lowest value is set by hand, next to
  // the highest: a full-scale jump through interpolation and format conversion.
  out[7] = -32768;
  out[8] = 32767;
  return out;
}

template <class T>
void check_playout(WechatSessionTest& t, const OutputConfig& config) {
  t.add_device(config);
  auto session = t.start_ok();
  EXPECT_EQ(t.device->last_stream_config(),
            (platform::audio_out::StreamConfig{config.channels, config.sample_rate}));
  const auto input = test_signal(1000);
  // Chunks of the engine's size, and a ragged last part.
  for (std::size_t at = 0; at < input.size(); at += 160) {
    const std::size_t n = std::min<std::size_t>(160, input.size() - at);
    ASSERT_TRUE(session.push(std::span(input).subspan(at, n)));
  }
  // Rounded up, this counts the outputs whose position k * 16000 / rate falls inside the input. At
  // 44100 Hz 1000 inputs give 2756.25, so 2757; for each such k the index in expected_output stays
  // below input.size().
  const std::size_t outputs = (input.size() * config.sample_rate + 15999) / 16000;

  // Opens the start gate before the first render, so that frame 0 of the first buffer is output 0.
  t.clock.advance(500ms);
  std::vector<T> played;
  // Buffer sizes that cut the stream at odd places.
  for (std::size_t frames : {1, 137, 512, 64, 1000, 333, 4096}) {
    const auto buffer = t.template render<T>(frames, config.channels);
    for (std::size_t f = 0; f * config.channels < buffer.size(); ++f) {
      for (std::size_t c = 1; c < config.channels; ++c)
        ASSERT_EQ(buffer[f * config.channels + c], buffer[f * config.channels]) << "frame " << f;
      played.push_back(buffer[f * config.channels]);
    }
  }
  ASSERT_GE(played.size(), outputs);
  for (std::size_t k = 0; k < outputs; ++k)
    ASSERT_EQ(played[k], from_f32<T>(expected_output(input, config.sample_rate, k))) << "k " << k;
  for (std::size_t k = outputs; k < played.size(); ++k)
    ASSERT_EQ(played[k], T{0}) << "silence after the queue ran out, k " << k;

  EXPECT_TRUE(t.drive_finish(std::move(session)));
  EXPECT_TRUE(t.device->wait_stream_gone());
}

TEST_F(WechatSessionTest, PlaysResampledToTheDeviceRateAndFormatWithoutGapOrRepeat) {
  const OutputConfig configs[] = {
      {2, 44100, SampleFormat::I16, "i16"}, {2, 48000, SampleFormat::I16, "i16"},
      {2, 48000, SampleFormat::I32, "i32"}, {2, 44100, SampleFormat::I32, "i32"},
      {2, 48000, SampleFormat::F32, "f32"}, {2, 44100, SampleFormat::F32, "f32"},
      {1, 16000, SampleFormat::I16, "i16"}, {6, 96000, SampleFormat::F32, "f32"},
  };
  for (const OutputConfig& config : configs) {
    SCOPED_TRACE(testing::Message() << config.sample_rate << " Hz " << config.channels << " ch "
                                    << config.format_name);
    // The configurations share one device name, so the previous device is taken out to leave a
    // single match for the lookup.
    host->clear();
    const std::size_t keys_before = keyboard.posted().size();
    switch (config.format) {
      case SampleFormat::I16:
        check_playout<std::int16_t>(*this, config);
        break;
      case SampleFormat::I32:
        check_playout<std::int32_t>(*this, config);
        break;
      case SampleFormat::F32:
        check_playout<float>(*this, config);
        break;
      case SampleFormat::Other:
        break;
    }
    const auto events = keyboard.posted_events();
    EXPECT_EQ(std::vector<KeyEvent>(events.begin() + keys_before, events.end()),
              (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
  }
}

TEST_F(WechatSessionTest, RampComesOutAsConsecutiveValuesAcrossBufferBoundaries) {
  // Inputs three steps apart at 48 kHz: the outputs step by one, so any lost or repeated sample
  // at a chunk or buffer boundary shows as a jump or a repeat.
  add_device({2, 48000, SampleFormat::I16, "i16"});
  auto session = start_ok();
  // 1600 inputs up to 3 * 1599 = 4797 stay within i16 and give 4800 outputs, the exact sum of the
  // buffer sizes below.
  std::vector<std::int16_t> ramp(1600);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<std::int16_t>(3 * i);
  for (std::size_t at = 0; at < ramp.size(); at += 160)
    ASSERT_TRUE(session.push(std::span(ramp).subspan(at, 160)));
  clock.advance(500ms);
  std::vector<std::int16_t> left;
  for (std::size_t frames : {511, 512, 1, 2000, 1776}) {
    const auto buffer = render<std::int16_t>(frames, 2);
    for (std::size_t f = 0; f < frames; ++f)
      left.push_back(buffer[2 * f]);
  }
  ASSERT_EQ(left.size(), 4800u);
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(left[1], 0);
  EXPECT_EQ(left[2], 0);  // the first input has no predecessor
  // Output 7 is one third of the way from input[1] = 3 to input[2] = 6, which is 4, or k - 3.
  for (std::size_t k = 3; k < left.size(); ++k)
    ASSERT_EQ(left[k], static_cast<std::int16_t>(k - 3)) << "k " << k;
  EXPECT_TRUE(drive_finish(std::move(session)));
}

TEST_F(WechatSessionTest, PushesRacingTheRenderThreadLoseAndRepeatNothing) {
  // The render thread runs on while chunks arrive; whatever it plays between underruns (silence,
  // 0) must be the ramp in order.
  add_device({2, 48000, SampleFormat::I16, "i16"});
  WechatEnv racing = env();
  racing.timings.start_gate = 0ms;
  auto session = WechatSession::start(root, racing);
  ASSERT_TRUE(session) << session.error();
  // The total is well below the 48000 samples that the failed-tail test queues without a refusal,
  // so a render thread that lags behind does not make a push fail.
  constexpr std::size_t kInputs = 62 * 160;  // the largest output, 3 * 9920 + 3, fits i16
  std::atomic<bool> pushed_all{false};
  std::vector<std::int16_t> heard;
  std::thread render_thread([&] {
    std::vector<std::int16_t> buffer(2 * 256);
    for (;;) {
      // Read before the render call, so that a fully silent buffer proves the queue empty after
      // the last push. Read afterwards, it could already be true for a chunk that came just after
      // the silent render, and that chunk would go unheard.
      const bool last_round = pushed_all.load();
      std::size_t silent = 0;
      ASSERT_TRUE(device->render(std::span(buffer), kLead10ms));
      for (std::size_t f = 0; f < 256; ++f) {
        ASSERT_EQ(buffer[2 * f], buffer[2 * f + 1]);
        // The ramp starts at 3 and rises, so a zero can only be silence.
        if (buffer[2 * f] == 0) {
          ++silent;
        } else {
          heard.push_back(buffer[2 * f]);
        }
      }
      if (last_round && silent == 256) return;
    }
  });
  std::vector<std::int16_t> chunk(160);
  for (std::size_t at = 0; at < kInputs; at += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<std::int16_t>(3 * (at + i) + 3);
    ASSERT_TRUE(session->push(chunk));
  }
  pushed_all = true;
  render_thread.join();
  ASSERT_EQ(heard.size(), 3 * kInputs);
  // The first input has no predecessor: 3 three times, then 3, 4, 5 up to 6 and on.
  EXPECT_EQ(heard[0], 3);
  EXPECT_EQ(heard[1], 3);
  EXPECT_EQ(heard[2], 3);
  // Input j is 3 * j + 3, so output 7 lies a third of the way from 6 to 9, which is 7.
  for (std::size_t k = 3; k < heard.size(); ++k)
    ASSERT_EQ(heard[k], static_cast<std::int16_t>(k)) << "k " << k;
}

TEST_F(WechatSessionTest, StartFailuresAnswerWithTheirTextsAndHoldNothing) {
  struct Case {
    const char* name;
    std::function<void(WechatSessionTest&)> script;
    std::string expected;
  };
  const Case cases[] = {
      {"listing fails", [](WechatSessionTest& t) { t.host->set_listing_error("no host"); },
       "no host"},
      {"no such device", [](WechatSessionTest& t) { t.add_device(kStereoF32, "BlackHole 16ch"); },
       "未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch"},
      {"configuration unreadable",
       [](WechatSessionTest& t) {
         t.add_device(kStereoF32);
         t.device->set_config_error("no default config");
       },
       "no default config"},
      {"rate of 0",
       [](WechatSessionTest& t) {
         t.add_device({2, 0, SampleFormat::F32, "f32"});
       },
       "虚拟音频设备配置无效：2 声道，0 Hz"},
      {"no channels",
       [](WechatSessionTest& t) {
         t.add_device({0, 48000, SampleFormat::F32, "f32"});
       },
       "虚拟音频设备配置无效：0 声道，48000 Hz"},
      {"another format",
       [](WechatSessionTest& t) {
         t.add_device({2, 48000, SampleFormat::Other, "u8"});
       },
       "不支持的虚拟音频输出格式：u8"},
      {"stream not built",
       [](WechatSessionTest& t) {
         t.add_device(kStereoF32);
         t.device->set_build_error("device busy");
       },
       "打开虚拟音频输出失败：device busy"},
      {"playback not started",
       [](WechatSessionTest& t) {
         t.add_device(kStereoF32);
         t.device->set_play_error("cannot start");
       },
       "cannot start"},
      {"no accessibility trust",
       [](WechatSessionTest& t) {
         t.add_device(kStereoF32);
         t.keyboard.set_trusted(false);
       },
       "key simulation failed: 请在系统设置中授予 Kestrival 辅助功能权限"},
      {"no key event",
       [](WechatSessionTest& t) {
         t.add_device(kStereoF32);
         // Creates are numbered from 0 over the keyboard's whole life, so the current count is the
         // number of the next event to be made.
         t.keyboard.fail_create(t.keyboard.creates());
       },
       "key simulation failed: 无法创建右 Option 键事件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and an empty device keep one case's error settings from the next; trust is turned
    // on again because the cases share the keyboard.
    host = std::make_shared<FakeHost>();
    device.reset();
    keyboard.set_trusted(true);
    c.script(*this);
    auto session = WechatSession::start(root, env());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), c.expected);
    EXPECT_TRUE(keyboard.posted_events().empty()) << "no key is held";
    EXPECT_TRUE(testkit::no_live_threads()) << "the audio thread ended";
    if (device) {
      EXPECT_FALSE(device->stream_alive()) << "its stream stopped";
    }
  }
}

TEST_F(WechatSessionTest, AnAnswerAfterTheStartLimitIsDroppedWithItsStream) {
  add_device(kStereoF32);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  device->set_config_hook([released] { released.wait(); });

  auto started = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return WechatSession::start(ctx, env()); });
  // start must have set its deadline before time moves, or the 2 s would count from a later
  // moment.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(2s - 1ns);
  EXPECT_EQ(started.try_recv().error(), sync::TryRecvError::Empty) << "still within 2 s";
  clock.advance(1ns);
  auto session = started.recv(testkit::real_time_limit());
  ASSERT_TRUE(session);
  ASSERT_FALSE(*session);
  EXPECT_EQ(session->error(), "虚拟音频设备启动超时");

  release.set_value();  // the thread builds and plays its stream, finds nobody and ends
  EXPECT_TRUE(testkit::no_live_threads());
  // One stream was built although start had already given up, so the late thread itself has to
  // stop it.
  EXPECT_EQ(device->streams_built(), 1u);
  EXPECT_FALSE(device->stream_alive());
  EXPECT_TRUE(keyboard.posted_events().empty());
}

TEST_F(WechatSessionTest, AudioPushedWhileGatedWaitsAndTheKeyGoesUpAfterTheDrainMargin) {
  add_device(kStereoF32);
  auto session = start_ok();
  // A constant signal interpolates to the same constant, so all 480 outputs are exactly 0.5 and
  // the first input's missing predecessor plays no part.
  const std::vector<std::int16_t> chunk(160, 16384);  // 480 samples of 0.5 at 48 kHz
  ASSERT_TRUE(session.push(chunk));

  clock.advance(499ms);
  // A gated render must take nothing from the queue; otherwise the equally long render after the
  // gate would run short of its 960 samples of 0.5.
  EXPECT_EQ(render<float>(480, 2), std::vector<float>(960, 0.0f)) << "gated: silence";
  clock.advance(1ms);
  EXPECT_EQ(render<float>(480, 2), std::vector<float>(960, 0.5f)) << "the gate passed";
  // Heard until now + 10 ms lead + 480 frames (10 ms); the key goes up 80 ms after that.
  const time_point rendered = clock.now();
  EXPECT_TRUE(drive_finish(std::move(session)));
  const auto posted = keys();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, kRightOptionDown);
  EXPECT_EQ(posted[0].at, t0);
  EXPECT_EQ(posted[1].event, kRightOptionUp);
  EXPECT_EQ(posted[1].at, rendered + 100ms);
  EXPECT_TRUE(device->wait_stream_gone());
}

TEST_F(WechatSessionTest, FinishOfASilentSessionWaitsForTheGate) {
  add_device(kStereoF32);
  auto session = start_ok();
  // Nothing was queued, so the gate alone sets the key-up time; the 80 ms margin is not added on
  // top.
  EXPECT_TRUE(drive_finish(std::move(session)));
  const auto posted = keys();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].event, kRightOptionUp);
  EXPECT_EQ(posted[1].at, t0 + 500ms) << "no earlier than 500 ms after the key press";
}

TEST_F(WechatSessionTest, TailIsPushedAndPlayedBeforeTheKeyGoesUp) {
  add_device({1, 16000, SampleFormat::I16, "i16"});
  auto session = start_ok();
  clock.advance(500ms);
  auto got =
      testkit::run_in_task(root, [session = std::move(session)](const sync::Context& ctx) mutable {
        const std::int16_t tail[] = {100, 200};
        return WechatSession::finish(ctx, std::move(session), tail);
      });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // At 16000 Hz the phase is always 0, so an output equals the predecessor of its input: 100
  // stands in for its own, then comes 100 again, then the queue is empty. The timestamp has no
  // lead, so the frames count as heard from the render call on.
  EXPECT_EQ(render<std::int16_t>(4, 1, {0s, 0s}), (std::vector<std::int16_t>{100, 100, 0, 0}));
  EXPECT_EQ(keyboard.posted_events(), std::vector<KeyEvent>{kRightOptionDown}) << "still draining";
  // Two frames at 16000 Hz last 125 us, so the key is due after 80.125 ms: eight steps make 80 ms
  // and fall just short, the ninth reaches 90 ms.
  for (int i = 0; i < 8; ++i) {
    clock.advance(10ms);
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  EXPECT_EQ(keyboard.posted_events(), std::vector<KeyEvent>{kRightOptionDown});
  clock.advance(10ms);  // 80 ms after the two frames were heard (at +125 us): past the margin
  auto result = got.recv(testkit::real_time_limit());
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
}

TEST_F(WechatSessionTest, DrainGivesUpAfterFourSecondsAndLetsGoOfTheKey) {
  add_device(kStereoF32);
  auto session = start_ok();
  ASSERT_TRUE(session.push(std::vector<std::int16_t>(160, 1000)));  // never rendered
  // The 4 s run from the call of finish and include the 500 ms gate, which is still shut at this
  // point.
  const time_point finishing = clock.now();
  auto result = drive_finish(std::move(session));
  EXPECT_EQ(result.error(), "虚拟音频输出收尾超时");
  const auto posted = keys();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].event, kRightOptionUp);
  EXPECT_EQ(posted[1].at, finishing + 4s);
  EXPECT_TRUE(device->wait_stream_gone());
}

TEST_F(WechatSessionTest, UnpluggedDeviceFailsTheNextPushAndTheFinish) {
  add_device(kStereoF32);
  auto session = start_ok();
  ASSERT_TRUE(session.push(std::vector<std::int16_t>(160, 1000)));
  // A reported error alone does not become the session's failure: the texts expected below name
  // only the unplugging.
  device->report_error("time stamp unavailable");
  device->unplug("device removed");
  EXPECT_EQ(session.push(std::vector<std::int16_t>(160, 1000)).error(),
            "虚拟音频设备中断：device removed");
  // A failed push leaves the key down, so the owner must still finish or drop the session to
  // release it.
  EXPECT_EQ(keyboard.posted_events(), std::vector<KeyEvent>{kRightOptionDown})
      << "the key is still held";
  EXPECT_EQ(drive_finish(std::move(session)).error(), "虚拟音频设备中断：device removed");
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
  EXPECT_TRUE(device->wait_stream_gone());
}

TEST_F(WechatSessionTest, FailedTailPushEndsTheSession) {
  add_device(kStereoF32);
  auto session = start_ok();
  // Nothing is rendered, so three seconds of 16 kHz audio pile up and are still accepted; the
  // single tail sample after them is refused.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(session.push(std::vector<std::int16_t>(16000, 1000)));
  EXPECT_EQ(drive_finish(std::move(session), {1}).error(), "虚拟音频设备未及时接收鼠标音频");
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
  EXPECT_TRUE(device->wait_stream_gone());
}

TEST_F(WechatSessionTest, DroppedSessionStopsAtOnceAndLetsGoOfTheKey) {
  add_device(kStereoF32);
  {
    auto session = start_ok();
    ASSERT_TRUE(session.push(std::vector<std::int16_t>(1600, 1000)));
    // With the gate open, 16 of the 4800 queued frames are played and the rest is discarded when
    // the scope ends. The clock does not move after that, so the key-up cannot have waited for the
    // drain margin or the 4 s limit.
    clock.advance(500ms);
    (void)render<float>(16, 2);
  }
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
  EXPECT_TRUE(device->wait_stream_gone()) << "whatever is still queued";
  std::vector<float> buffer(32);
  EXPECT_FALSE(device->render(std::span(buffer), {}));
}

TEST_F(WechatSessionTest, KeyUpFailureAtFinishIsReportedAndRetriedOnce) {
  add_device(kStereoF32);
  auto session = start_ok();  // create 0: the key-down
  keyboard.fail_create(1);    // the release; the guard's retry (create 2) succeeds
  // finish reports the first failure even though the retry gets the key up; the 3 creates checked
  // below leave room for a single retry.
  EXPECT_EQ(drive_finish(std::move(session)).error(),
            "key simulation failed: 无法创建右 Option 键事件");
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
  EXPECT_EQ(keyboard.creates(), 3u);
  EXPECT_TRUE(device->wait_stream_gone());
}

TEST_F(WechatSessionTest, StoppedFinishStillLetsGoOfTheKey) {
  add_device(kStereoF32);
  auto session = start_ok();
  sync::Context scope = root.child();
  auto got =
      testkit::run_in_task(scope, [session = std::move(session)](const sync::Context& ctx) mutable {
        return WechatSession::finish(ctx, std::move(session), {});
      });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  scope.stop();
  // A stopped task sends no result, so the receiver sees its sender dropped. The key still goes up
  // because the session moved into finish is destroyed with it.
  EXPECT_EQ(got.recv(testkit::real_time_limit()).error(), sync::OneshotError::Dropped);
  EXPECT_EQ(keyboard.posted_events(), (std::vector<KeyEvent>{kRightOptionDown, kRightOptionUp}));
  EXPECT_TRUE(device->wait_stream_gone());
}

}  // namespace
}  // namespace kestrival::core::wechat
