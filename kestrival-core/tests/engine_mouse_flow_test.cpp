// Dictation end to end: the simulated mouse holds SW1 on the simulated radio, the BLE session
// hands its packets to the engine's transport consumer, and the final text reaches the input
// method's socket.
#include <gtest/gtest.h>

#include "engine_stream_fixture.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"

namespace kestrival::core::engine {
namespace {

namespace cb = platform::corebluetooth;

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(MouseFlow, HeldKeyBecomesTextAtTheInputMethod) {
  auto radio = *cb::SimRadio::create(sync::system_clock());
  cb::ScopedBluetoothSystem installed{radio};
  auto mouse = sim::SimMouse::create(*radio, {});
  mouse->set_audio(testkit::sweep_signal(300, 900, 64));

  StreamRig rig(ClockKind::System);
  rig.speech.configure(json::parse(R"({"text": "你好世界"})").value());
  rig.adjust = [](EngineSetup& setup) {
    // Short pauses; the limits are the real ones, which only a fault reaches.
    setup.timings.transport = transport::Timings{}.paced(0.02);
    setup.timings.transport.retry_pause = 50ms;
  };
  rig.start();
  ASSERT_TRUE(spawn_transport_consumer(*rig.engine, std::move(*rig.transport)));
  rig.connect_ime();
  connect(*rig.engine, testkit::real_time_limit());
  ASSERT_TRUE(testkit::eventually(
      [&] { return rig.engine->snapshot().connection_status == ConnectionStatus::Connected; }));

  // The key stays down until the partial has come: the recognition worker starts while it is
  // held, and the commit follows its release.
  mouse->press_voice_key(sim::VoiceKey::Sw1);
  auto& ime = *rig.ime_client;
  const auto begun = ime.read_line();
  ASSERT_TRUE(begun);
  EXPECT_TRUE(ends_with(*begun, R"(,"type":"session_start"})")) << *begun;
  const auto partial = ime.read_line();
  ASSERT_TRUE(partial);
  EXPECT_TRUE(ends_with(*partial, R"(,"text":"你好世界","type":"partial"})")) << *partial;
  EXPECT_TRUE(rig.read([](const EngineInner& s) { return s.recorder.has_value(); }));  // held
  ASSERT_TRUE(mouse->release_voice_key());
  std::optional<std::string> commit;
  while ((commit = ime.read_line()) && commit->find(R"("type":"commit")") == std::string::npos) {
  }
  ASSERT_TRUE(commit);
  EXPECT_TRUE(ends_with(*commit, R"(,"text":"你好世界","type":"commit"})")) << *commit;
  auto parsed = json::parse(*commit);
  ASSERT_TRUE(parsed);
  const auto session = *parsed->find("session")->get_u64();
  ASSERT_TRUE(ime.send_line(R"({"type":"committed","session":)" + std::to_string(session) +
                            R"(,"ok":true})"));
  auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "你好世界");
  EXPECT_EQ(done->note, SharedText("已通过原生输入法上屏"));
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "你好世界");
  disconnect(*rig.engine, testkit::real_time_limit());
}

}  // namespace
}  // namespace kestrival::core::engine
