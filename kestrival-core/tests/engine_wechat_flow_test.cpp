// WeChat dictation from LC3 packets: the held key's audio plays into the fake virtual device
// while the right Option key is held, and the failures of its start and of a push.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_stream_fixture.hpp"
#include "kestrival/base/json.hpp"

namespace kestrival::core::engine {
namespace {

using platform::KeyEvent;
using platform::KeyEventType;

const KeyEvent kOptionDown{KeyEventType::FlagsChanged, 61, 0x80040, {}};
const KeyEvent kOptionUp{KeyEventType::FlagsChanged, 61, 0, {}};
constexpr std::string_view kNoDevice =
    "未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch";

// Renders the device's stream every few milliseconds, as the audio system would: the pause is the
// pace of that input, no wait for a result.
struct DevicePump {
  explicit DevicePump(platform::audio_out::FakeDevice& device)
      : thread([this, &device] {
          std::vector<float> buffer(2 * 480);
          while (!stop) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            if (device.render(std::span(buffer), {0ms, 10ms})) {
              for (float sample : buffer)
                heard_sound = heard_sound || sample != 0.0f;
            }
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~DevicePump() {
    stop = true;
    thread.join();
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> heard_sound{false};
  std::thread thread;
};

TEST(WechatFlow, HeldKeyPlaysIntoTheVirtualDevice) {
  StreamRig rig(ClockKind::System);
  rig.config.wechat_dictation = true;
  rig.start();
  DevicePump pump(*rig.device);
  rig.press(11, 0);
  ASSERT_TRUE(testkit::eventually([&] { return rig.device->playing(); }));
  // The stream plays first; the key goes down once the session has its answer.
  ASSERT_TRUE(testkit::eventually(
      [&] { return rig.keyboard->posted_events() == std::vector<KeyEvent>{kOptionDown}; }));
  rig.speak(11, 20);
  // While the key is still held on the mouse, the audio is heard.
  EXPECT_TRUE(testkit::eventually([&] { return pump.heard_sound.load(); }));
  EXPECT_EQ(rig.keyboard->posted_events(), std::vector<KeyEvent>{kOptionDown});
  rig.release(11);
  auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->note, SharedText("音频已送至微信输入法"));
  EXPECT_EQ(done->mode, HudMode::Wechat);
  EXPECT_EQ(rig.keyboard->posted_events(), (std::vector<KeyEvent>{kOptionDown, kOptionUp}));
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "delegated");
  EXPECT_EQ(record->model, "微信输入法");
  rig.read([](const EngineInner& s) {
    EXPECT_EQ(s.asr_diagnostics.last_injection_method, "微信输入法");
    EXPECT_EQ(s.asr_diagnostics.last_injection_note, "音频已送至微信输入法");
    EXPECT_EQ(s.asr_diagnostics.last_asr_status, "delegated");
    EXPECT_EQ(s.asr_diagnostics.last_final_latency_ms, std::nullopt);
    return 0;
  });
  EXPECT_TRUE(rig.speech.calls("import").empty());  // no recognition ran
}

// The next recording started before the hand-over ended: the outcome is recorded, the HUD stays.
TEST(WechatFlow, ALateHandOverLeavesTheNewerRecordingsHud) {
  StreamRig rig(ClockKind::System);
  rig.config.wechat_dictation = true;
  rig.start(/*with_worker=*/false);
  DevicePump pump(*rig.device);
  rig.press(13, 0);
  rig.speak(13, 20);
  rig.release(13);
  rig.press(14, 1);
  const HudState recording = rig.read([](const EngineInner& s) { return s.hud; });
  rig.spawn_worker();
  EXPECT_TRUE(testkit::eventually([&] {
    return rig.read(
        [](const EngineInner& s) { return s.asr_diagnostics.last_asr_status == "delegated"; });
  }));
  rig.read([&](const EngineInner& s) {
    EXPECT_EQ(s.hud, recording);
    EXPECT_EQ(s.asr_diagnostics.last_injection_note, "音频已送至微信输入法");
    EXPECT_EQ(s.logs[s.logs.size() - 1].message, "音频已送至微信输入法");
    return 0;
  });
  EXPECT_EQ(rig.keyboard->posted_events(), (std::vector<KeyEvent>{kOptionDown, kOptionUp}));
}

TEST(WechatFlow, FailuresOfTheStartAndOfAPush) {
  struct Case {
    const char* name;
    bool device_present;
    std::string failure;
    std::vector<KeyEvent> keys;
  };
  const Case cases[] = {
      {"no virtual device", false, std::string(kNoDevice), {}},
      {"the device goes while playing",
       true,
       "虚拟音频设备中断：设备已拔出",
       {kOptionDown, kOptionUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig(ClockKind::System);
    if (!c.device_present) rig.audio_host->clear();
    rig.config.wechat_dictation = true;
    rig.start();
    rig.press(12, 0);
    if (c.device_present) {
      ASSERT_TRUE(testkit::eventually([&] { return rig.device->playing(); }));
      rig.device->unplug("设备已拔出");
    }
    rig.speak(12, 40);  // two chunks: the first push fails, the second is dropped
    auto shown = rig.hud_phase(HudPhase::Error);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->note, SharedText(c.failure));
    EXPECT_TRUE(rig.read([](const EngineInner& s) { return s.recorder.has_value(); }));
    rig.release(12);
    ASSERT_TRUE(rig.hud_phase(HudPhase::Transcribing));
    auto ended = rig.hud_phase(HudPhase::Error);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->note, SharedText(c.failure));
    auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "failed");
    EXPECT_EQ(record->error, c.failure);
    rig.read([&](const EngineInner& s) {
      EXPECT_EQ(s.last_error, c.failure);
      EXPECT_EQ(s.asr_diagnostics.last_asr_status, "failed");
      EXPECT_EQ(s.logs[s.logs.size() - 1].level, LogLevel::Error);
      EXPECT_EQ(s.logs[s.logs.size() - 1].message, c.failure);
      return 0;
    });
    EXPECT_EQ(rig.keyboard->posted_events(), c.keys);
  }
}

}  // namespace
}  // namespace kestrival::core::engine
