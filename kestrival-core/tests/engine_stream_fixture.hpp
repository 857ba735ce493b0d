// An engine with its stream worker running over the real recognition worker script (the speech
// package's test double in place of the model), an input-method bridge whose peer the test
// plays, a recording keyboard, an in-memory clipboard and a fake audio output. Recordings are
// made by the real packet path from LC3 packets; its effects are published as the transport
// consumer publishes them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_lifetime.hpp"
#include "engine_state_seam.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"
#include "kestrival/core/macros.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/speech_double.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/unix_line_client.hpp"

namespace kestrival::core::engine {

using namespace std::chrono_literals;

// Which clock the engine reads: a ManualClock where a test checks exact delays, else the
// system's.
enum class ClockKind { Manual, System };

struct StreamRig {
  explicit StreamRig(ClockKind kind = ClockKind::Manual,
                     platform::Keyboard* keyboard_port = nullptr) {
    if (kind == ClockKind::Manual) manual = std::make_unique<sync::ManualClock>();
    clock = manual ? static_cast<sync::Clock*>(manual.get()) : &sync::system_clock();
    keyboard = std::make_unique<platform::RecordingKeyboard>(*clock);
    keyboard_in_use = keyboard_port ? keyboard_port : keyboard.get();
    std::filesystem::create_directories(model);
    std::ofstream(model / "model.int8.onnx") << "onnx";
    std::ofstream(model / "tokens.txt") << "tokens";
    abc = sources_port.add_source({{}, "com.apple.keylayout.ABC", true, std::nullopt});
    ime_source = sources_port.add_source(
        {{}, std::string(input::ime::ime_input_source_id), true, std::nullopt});
    sources_port.set_current(abc);
    config.recordings_dir = home.home() / "recordings";
    std::filesystem::create_directories(config.recordings_dir);
    config.asr = asr::AsrConfig::default_with_dirs(model, testkit::debian_python3());
    config.voice_macros = macros::default_voice_macros();
    audio_host->add(device);
  }

  ~StreamRig() {
    if (engine) {
      teardown(*engine);
      parts(*engine).asr->shutdown(sync::Context(sync::system_clock()));
    }
  }

  // Assembles the engine and, unless told not to, spawns the stream worker.
  void start(bool with_worker = true) {
    pool = std::shared_ptr<sync::BlockingPool>(
        sync::BlockingPool::start(engine_pool_size, "rig-pool").value());
    EngineSetup setup;
    setup.clock = clock;
    setup.pool = pool;
    setup.asr = std::make_shared<asr::AsrRunner>(*pool);
    setup.ime_sources = std::make_shared<const input::ime::ImeInputSources>(
        sources_port, main_loop.main().poster());
    setup.ime_socket = {home.home() / "ime.sock", false};
    setup.ime_timings.restore_pause = 0ms;  // a sleep right after a wait hides on a ManualClock
    setup.ports.keyboard = keyboard_in_use;
    setup.ports.clipboard = &clipboard;
    setup.ports.audio_out = audio_host;
    setup.ports.macro_timings.between_actions = 0ms;
    setup.ports.macro_timings.key_combo.pause = 0ms;
    setup.ports.prompt_throttle = std::make_shared<input::AccessibilityPromptThrottle>(
        [] { return std::chrono::system_clock::now(); });
    setup.config = config;
    if (adjust) adjust(setup);
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    events.emplace(engine->subscribe());
    commands.emplace(std::move(assembled.receivers.stream_cmds));
    jobs.emplace(std::move(assembled.receivers.asr_jobs));
    transport.emplace(std::move(assembled.receivers.transport));
    if (with_worker) spawn_worker();
  }
  // The stream worker, over the commands queued so far and to come.
  void spawn_worker() { ASSERT_TRUE(spawn_stream_worker(*engine, std::move(*commands))); }

  // The input method: connected, active, answering commits and cancels as told.
  void connect_ime() {
    ime_client = testkit::UnixLineClient::connect_when_listening(home.home() / "ime.sock");
    ASSERT_TRUE(ime_client);
    ASSERT_TRUE(ime_client->send_line(R"({"type":"hello","active":true})"));
    ASSERT_TRUE(testkit::eventually([&] { return parts(*engine).ime.status().connected; }));
  }

  void feed(const std::vector<std::uint8_t>& packet) { engine->handle_audio_packet(packet); }

  sync::mpsc::Sender<StreamCmd>& stream_sender() { return parts(*engine).stream_cmds; }

  void press(std::uint16_t session, std::uint8_t trigger) {
    feed(testkit::audio_start_packet(session, trigger));
    seq = 0;
  }
  // `frames` frames of `pcm` (a tone by default, else silence).
  void speak(std::uint16_t session, std::size_t frames, bool loud = true) {
    const auto pcm =
        loud ? testkit::sweep_signal(300, 900, frames) : std::vector<std::int16_t>(frames * 160, 0);
    for (const auto& frame : testkit::encode_lc3_frames(pcm)) {
      feed(testkit::audio_packet(testkit::kAudioFrame, session, seq++, frame));
    }
  }
  void release(std::uint16_t session) {
    feed(testkit::audio_packet(testkit::kAudioEnd, session, seq, std::vector<std::uint8_t>{0}));
  }

  // The next HUD event that satisfies `want`, skipping others; none after 20 s.
  std::optional<HudState> hud_where(const std::function<bool(const HudState&)>& want) {
    const sync::Context limit = testkit::real_time_limit();
    for (;;) {
      auto got = events->recv(limit);
      if (!got) {
        if (got.error().kind == sync::BroadcastError::Kind::Lagged) continue;
        return std::nullopt;
      }
      if (auto* hud = std::get_if<CoreEvent::Hud>(&got->value); hud && want(hud->hud)) {
        return hud->hud;
      }
    }
  }
  std::optional<HudState> hud_phase(HudPhase phase) {
    return hud_where([&](const HudState& h) { return h.phase == phase; });
  }

  // The name of the only finished recording.
  std::filesystem::path only_wav() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(config.recordings_dir)) {
      const auto name = entry.path().filename().string();
      if (name.ends_with(".wav") && name.find(".partial.") == std::string::npos) {
        found.push_back(entry.path());
      }
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::filesystem::path() : found[0];
  }

  std::string sidecar_text(const std::filesystem::path& wav) const {
    auto text = fs::read_text_file_bounded(transcript_sidecar_path(wav), 4 << 20);
    return text ? *text : std::string();
  }

  template <class F>
  auto read(F f) {
    auto state = read_state(*engine);
    return f(*state);
  }

  // The next snapshot event: an outcome emits it just before it schedules the HUD's hide.
  bool snapshot_event() {
    const sync::Context limit = testkit::real_time_limit();
    for (;;) {
      auto got = events->recv(limit);
      if (!got && got.error().kind != sync::BroadcastError::Kind::Lagged) return false;
      if (got && std::holds_alternative<CoreEvent::Snapshot>(got->value)) return true;
    }
  }
  // Waits until the engine has nothing in flight: what it scheduled is scheduled, and a hide that
  // came due has run.
  void quiesce() { ASSERT_TRUE(wait_idle(*engine)); }
  // Moves the ManualClock by `before` and checks the HUD is still shown, then by `rest` and
  // checks it hides.
  void expect_hidden_after(std::chrono::milliseconds delay) {
    ASSERT_TRUE(snapshot_event());
    quiesce();
    manual->advance(delay - 1ms);
    quiesce();
    EXPECT_TRUE(read([](const EngineInner& s) { return s.hud.visible; })) << delay.count();
    manual->advance(1ms);
    EXPECT_TRUE(hud_where([](const HudState& h) {
      return !h.visible && h.phase == HudPhase::Idle;
    })) << delay.count();
  }

  testkit::TempHome home;
  testkit::SpeechDouble speech;
  std::filesystem::path model = home.home() / "model";
  std::unique_ptr<sync::ManualClock> manual;
  sync::Clock* clock = nullptr;
  std::unique_ptr<platform::RecordingKeyboard> keyboard;
  platform::Keyboard* keyboard_in_use = nullptr;
  platform::InMemoryClipboard clipboard;
  std::shared_ptr<platform::audio_out::FakeHost> audio_host =
      std::make_shared<platform::audio_out::FakeHost>();
  std::shared_ptr<platform::audio_out::FakeDevice> device =
      std::make_shared<platform::audio_out::FakeDevice>(
          "BlackHole 2ch", platform::audio_out::OutputConfig{
                               2, 48000, platform::audio_out::SampleFormat::F32, "f32"});
  // Outlives the loop: work that a stopped caller left queued may still use it.
  platform::FakeInputSources sources_port;
  testkit::MainThreadRunner main_loop;
  platform::InputSourceHandle abc, ime_source;
  config::AppConfig config;
  std::shared_ptr<sync::BlockingPool> pool;
  std::optional<KestrivalEngine> engine;
  std::optional<sync::broadcast::Receiver<CoreEvent>> events;
  std::optional<sync::mpsc::Receiver<StreamCmd>> commands;
  std::optional<sync::mpsc::Receiver<RetranscribeJob>> jobs;
  std::optional<decltype(EngineReceivers::transport)> transport;
  // Changes to the set-up before the engine is assembled.
  std::function<void(EngineSetup&)> adjust;
  std::optional<testkit::UnixLineClient> ime_client;
  std::uint32_t seq = 0;
};

}  // namespace kestrival::core::engine
