// The stream worker over scripted commands and a scripted recognition worker: gathering, partial
// texts, cancels, and outcomes that come late.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_lifetime.hpp"
#include "engine_stream_fixture.hpp"
#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/testkit/fake_worker.hpp"

namespace kestrival::core::engine {
namespace {

StreamCmd start_cmd(std::uint64_t session, const asr::AsrConfig& asr) {
  return StreamCmd::Start{asr, session, Trigger::Dictation, false};
}
StreamCmd audio_cmd(std::uint64_t session, std::vector<std::int16_t> pcm) {
  return StreamCmd::Audio{std::move(pcm), session};
}
StreamCmd finish_cmd(std::uint64_t session, std::vector<std::int16_t> tail,
                     std::uint64_t generation = 0) {
  return StreamCmd::Finish{std::move(tail),   "kestrival-x.wav", "/nowhere/kestrival-x.wav",
                           generation,        session,           0.5,
                           Trigger::Dictation};
}

// The requests the scripted worker received, as "cmd session [pcm_b64]".
std::vector<std::string> requests(const testkit::FakeWorker& worker) {
  std::vector<std::string> out;
  for (const auto& entry : worker.log()) {
    const auto* request = entry.find("request");
    if (!request) continue;
    auto line = json::parse(*request->get_string());
    if (!line) continue;
    std::string text = std::string(*line->find("cmd")->get_string()) + " " +
                       std::to_string(*line->find("session")->get_u64());
    if (const auto* pcm = line->find("pcm_b64")) text += " " + std::string(*pcm->get_string());
    out.push_back(text);
  }
  return out;
}

std::string b64(std::vector<std::int16_t> pcm) {
  return asr::pcm_i16_to_b64(pcm);
}

TEST(StreamWorker, GathersWaitingCommands) {
  struct Case {
    const char* name;
    std::vector<std::function<StreamCmd(const asr::AsrConfig&)>> queued;
    std::vector<std::string> expected;
  };
  using A = const asr::AsrConfig&;
  const Case cases[] = {
      {"audio, audio, finish: one finish with both chunks and no push",
       {[](A a) { return start_cmd(5, a); },
        [](A) {
          return audio_cmd(5, {1, 2});
        },
        [](A) { return audio_cmd(5, {3}); }, [](A) { return finish_cmd(5, {4}); }},
       {"stream_start 5", "stream_finish 5 " + b64({1, 2, 3, 4})}},
      {"audio then cancel: no push",
       {[](A a) { return start_cmd(5, a); },
        [](A) {
          return audio_cmd(5, {1, 2});
        },
        [](A) { return StreamCmd(StreamCmd::Cancel{5}); }},
       {"stream_start 5", "stream_cancel 5"}},
      {"audio of 5, then the start of 6: the samples of 5 are not sent",
       {[](A a) { return start_cmd(5, a); },
        [](A) {
          return audio_cmd(5, {1, 2});
        },
        [](A a) { return start_cmd(6, a); }, [](A) { return audio_cmd(6, {7}); }},
       {"stream_start 5", "stream_start 6", "stream_push 6 " + b64({7})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRig rig(ClockKind::System);
    testkit::FakeWorker worker({});
    rig.config.asr.worker_python = worker.program();
    rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
    rig.start(/*with_worker=*/false);
    for (const auto& make : c.queued)
      ASSERT_TRUE(rig.stream_sender().send(make(rig.config.asr)));
    rig.spawn_worker();
    EXPECT_TRUE(testkit::eventually([&] { return requests(worker).size() >= c.expected.size(); }));
    EXPECT_EQ(requests(worker), c.expected);
  }
}

// Audio the worker drops (recognition from the file) goes back to the pool chunk by chunk,
// however much of it waited in the channel: gathered, it would grow the first buffer.
TEST(StreamWorker, DroppedAudioComesBackChunkByChunk) {
  StreamRig rig(ClockKind::System);
  rig.config.asr.provider = asr::AsrProvider::Disabled;
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  rig.start(/*with_worker=*/false);
  const std::shared_ptr<ChunkPool> chunks = read_state(*rig.engine)->env().chunks;
  ASSERT_TRUE(rig.stream_sender().send(start_cmd(5, rig.config.asr)));
  for (std::int16_t i = 0; i < 3; ++i) {
    std::vector<std::int16_t> pcm = chunks->take();
    pcm.assign(kChunkSamples, i);
    ASSERT_TRUE(rig.stream_sender().send(audio_cmd(5, std::move(pcm))));
  }
  ASSERT_TRUE(rig.stream_sender().send(StreamCmd(StreamCmd::Cancel{5})));
  rig.spawn_worker();
  ASSERT_TRUE(testkit::eventually([&] { return chunks->kept() == 3; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(chunks->take().capacity(), kChunkSamples);
}

TEST(StreamWorker, PartialTexts) {
  testkit::FakeWorker worker({R"({"ok": true})", R"({"ok": true, "text": "有声", "silent": true})",
                              R"({"ok": true, "text": " \u3000 ", "silent": false})",
                              R"({"ok": true, "text": "  晚到的字 ", "silent": false})"});
  StreamRig rig(ClockKind::System);
  rig.config.asr.worker_python = worker.program();
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  rig.start();
  {
    // The key was released already: the HUD shows the recording being finished.
    auto state = write_state(*rig.engine);
    state->hud.phase = HudPhase::Transcribing;
    state->hud.text = SharedText("早先的字");
  }
  ASSERT_TRUE(rig.stream_sender().send(start_cmd(5, rig.config.asr)));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig.stream_sender().send(audio_cmd(5, {1000, -1000})));
    // One at a time, so that no two are gathered into one push.
    ASSERT_TRUE(testkit::eventually([&] { return requests(worker).size() == 2u + i; }));
  }
  auto hud = rig.hud_where([](const HudState&) { return true; });
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->phase, HudPhase::Transcribing);
  EXPECT_EQ(hud->text, "早先的字");  // a late partial leaves the HUD's text alone
  rig.read([](const EngineInner& s) {
    EXPECT_EQ(s.asr_diagnostics.stream_partial_count,
              1u);  // the silent and the blank answers did not count
    EXPECT_EQ(s.asr_diagnostics.last_partial_text, "晚到的字");
    EXPECT_TRUE(s.asr_diagnostics.last_partial_latency_ms);
    return 0;
  });
}

TEST(StreamWorker, CancelWithoutAWorkerProcessSendsNothing) {
  testkit::FakeWorker worker({});
  StreamRig rig(ClockKind::System);
  rig.config.asr.worker_python = worker.program();
  rig.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
  rig.start();
  ASSERT_TRUE(rig.stream_sender().send(start_cmd(5, rig.config.asr)));
  ASSERT_TRUE(rig.stream_sender().send(audio_cmd(5, {1, 2})));
  ASSERT_TRUE(rig.stream_sender().send(StreamCmd::Cancel{5}));
  // The finish of another session marks the end: the cloud recogniser fails on the missing file.
  ASSERT_TRUE(rig.stream_sender().send(finish_cmd(6, {})));
  EXPECT_TRUE(testkit::eventually([&] {
    return rig.read(
        [](const EngineInner& s) { return s.asr_diagnostics.last_asr_status == "failed"; });
  }));
  EXPECT_TRUE(worker.log().empty());  // not even started
}

// A recording that started before the previous one's outcome came keeps the HUD.
TEST(StreamWorker, ALateOutcomeLeavesTheNewerRecordingsHud) {
  struct Case {
    std::uint8_t trigger;
    std::string note;  // of the late outcome, recorded all the same
  };
  const Case cases[] = {{0, "已复制到剪贴板"}, {1, "未匹配宏: 测试文本"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.trigger));
    StreamRig rig;
    rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
    rig.start(/*with_worker=*/false);
    rig.press(1, c.trigger);
    rig.speak(1, 20);
    rig.release(1);
    rig.press(2, 0);
    const HudState recording = rig.read([](const EngineInner& s) { return s.hud; });
    rig.spawn_worker();
    EXPECT_TRUE(testkit::eventually([&] {
      return rig.read(
          [](const EngineInner& s) { return s.asr_diagnostics.last_asr_status == "done"; });
    }));
    ASSERT_TRUE(rig.snapshot_event());
    rig.quiesce();
    rig.manual->advance(5s);
    rig.quiesce();
    rig.read([&](const EngineInner& s) {
      EXPECT_EQ(s.hud, recording);
      EXPECT_EQ(s.asr_diagnostics.last_injection_note, c.note);
      return 0;
    });
  }
}

// The delivery settings are read when the Finish is handled: a change made while it waits behind
// an earlier recording's slow recognition applies to it.
TEST(StreamWorker, AFinishHeldBehindASlowRecognitionTakesTheSettingsOfItsHandling) {
  struct Case {
    const char* name;
    std::uint8_t trigger;  // of the recording that waits
    std::function<void(config::AppConfig&)> change;
    std::string method;  // its outcome's, in the diagnostics
    bool keys;           // whether keys reached the application
  };
  const Case cases[] = {
      {"voice macros switched off", 1, [](config::AppConfig& c) { c.voice_macros_enabled = false; },
       "VoiceMacro (SW2)", false},
      {"another injection mode", 0,
       [](config::AppConfig& c) { c.injection_mode = input::InjectionMode::AutoPasteRestore; },
       "AutoPasteRestore (pasted=true, clip=false)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first recording's final text comes only once released; the second's at once.
    testkit::FakeWorker worker(
        {R"({"ok": true})", testkit::FakeWorker::held(R"({"ok": true, "text": "今天天气很好"})"),
         R"({"ok": true})", R"({"ok": true, "text": "全选"})"});
    StreamRig rig(ClockKind::System);
    rig.config.asr.worker_python = worker.program();
    rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
    rig.config.voice_macros_enabled = true;
    rig.start();
    rig.press(1, 1);  // an SW2 utterance that matches no macro: no key
    rig.speak(1, 10);
    rig.release(1);
    ASSERT_TRUE(testkit::eventually([&] { return requests(worker).size() == 2; }));
    rig.press(2, c.trigger);
    rig.speak(2, 10);
    rig.release(2);
    c.change(write_state(*rig.engine)->config);
    worker.release();
    ASSERT_TRUE(testkit::eventually([&] {
      return rig.read([](const EngineInner& s) {
        return s.transcript_cache.size() == 2 &&
               std::ranges::none_of(s.transcript_cache, [](const auto& entry) {
                 return entry.second.status == "processing";
               });
      });
    }));
    rig.read([&](const EngineInner& s) {
      EXPECT_EQ(s.asr_diagnostics.last_injection_method, c.method);
      return 0;
    });
    EXPECT_EQ(!rig.keyboard->posted_events().empty(), c.keys);
  }
}

// The engine comes to rest only once its commands and what they started are done: while a
// command is queued, and while a Finish waits on the recognition, it does not; once it does, the
// outcome is in the state, and a hide that came due has run.
TEST(StreamWorker, TheEngineRestsOnlyOnceItsCommandsAndWhatTheyStartedAreDone) {
  testkit::FakeWorker worker(
      {R"({"ok": true})", testkit::FakeWorker::held(R"({"ok": true, "text": "测试文本"})")});
  StreamRig rig;
  rig.config.asr.worker_python = worker.program();
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  rig.start(/*with_worker=*/false);
  rig.press(1, 0);
  rig.speak(1, 10);
  rig.release(1);
  EXPECT_FALSE(wait_idle(*rig.engine, 0ms)) << "queued, and no worker to take them yet";
  rig.spawn_worker();
  ASSERT_TRUE(testkit::eventually([&] { return requests(worker).size() == 2; }));
  EXPECT_FALSE(wait_idle(*rig.engine, 0ms)) << "the Finish waits on the recognition";
  worker.release();
  ASSERT_TRUE(wait_idle(*rig.engine));
  rig.read([](const EngineInner& s) {
    EXPECT_EQ(s.asr_diagnostics.last_asr_status, "done");
    EXPECT_TRUE(s.hud.visible);
    return 0;
  });
  EXPECT_EQ(rig.clipboard.content(), std::optional<std::string>("测试文本"));
  rig.manual->advance(850ms);
  ASSERT_TRUE(wait_idle(*rig.engine));
  EXPECT_FALSE(rig.read([](const EngineInner& s) { return s.hud.visible; })) << "the hide ran";
}

TEST(StreamWorker, RecognitionSwitchedOffEndsTheHud) {
  StreamRig rig;
  rig.config.asr.provider = asr::AsrProvider::Disabled;
  rig.config.injection_mode = input::InjectionMode::AutoPasteRestore;
  rig.start();
  rig.press(4, 0);
  rig.speak(4, 30);
  rig.release(4);
  const std::size_t logs_before = rig.read([](const EngineInner& s) { return s.logs.size(); });
  auto hud = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->note, SharedText("语音识别已停用"));
  EXPECT_EQ(hud->text, "");
  rig.expect_hidden_after(850ms);
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "not_started");
  rig.read([&](const EngineInner& s) {
    EXPECT_EQ(s.asr_diagnostics.last_injection_method, "Skipped");
    EXPECT_EQ(s.logs.size(), logs_before);  // the outcome wrote none
    return 0;
  });
  EXPECT_TRUE(rig.keyboard->posted_events().empty());
  EXPECT_EQ(rig.clipboard.content(), std::nullopt);
}

TEST(StreamWorker, StreamingFailureAtTheFinish) {
  testkit::FakeWorker worker({R"({"ok": true})", R"({"ok": false, "error": "解码器崩溃"})"});
  StreamRig rig;
  rig.config.asr.worker_python = worker.program();
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  rig.start();
  rig.press(8, 0);
  rig.speak(8, 10);  // less than one chunk: everything travels in the Finish's tail
  rig.release(8);
  auto hud = rig.hud_phase(HudPhase::Error);
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->note, SharedText("解码器崩溃"));
  rig.expect_hidden_after(3500ms);
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->model, "LocalSenseVoice");
  EXPECT_EQ(record->error, "解码器崩溃");
  EXPECT_DOUBLE_EQ(record->seconds, 0.1);
  rig.read([](const EngineInner& s) {
    EXPECT_EQ(s.logs[s.logs.size() - 1].message, "转写失败: 解码器崩溃");
    EXPECT_EQ(s.asr_diagnostics.last_injection_method, "Skipped");
    EXPECT_EQ(s.last_error, std::nullopt);  // recognition failures are not pipeline errors
    return 0;
  });
  EXPECT_EQ(rig.clipboard.content(), std::nullopt);
  const auto sent = requests(worker);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].substr(0, 16), "stream_finish 8 ");
}

// A recording that could not be saved (a folder stands at its final name) ends its stream as a
// Cancel does: the recogniser is asked for no final text.
TEST(StreamWorker, ARecordingThatCannotBeSavedCancelsItsStream) {
  testkit::FakeWorker worker({});
  const auto at = std::chrono::system_clock::now();
  StreamRig rig(ClockKind::System);
  rig.config.asr.worker_python = worker.program();
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  rig.adjust = [at](EngineSetup& setup) { setup.wall_clock = [at] { return at; }; };
  const auto partial = rig.config.recordings_dir / partial_recording_name(at, 7);
  std::filesystem::create_directory(rig.config.recordings_dir /
                                    final_recording_name(partial.filename().string()));
  rig.start();
  rig.press(7, 0);
  rig.speak(7, 10);  // less than a chunk: nothing is pushed
  rig.release(7);
  ASSERT_TRUE(testkit::eventually([&] { return requests(worker).size() >= 2; }));
  // A later session's start shows that nothing more was asked for the first.
  ASSERT_TRUE(rig.stream_sender().send(start_cmd(8, rig.config.asr)));
  ASSERT_TRUE(testkit::eventually([&] { return requests(worker).size() >= 3; }));
  EXPECT_EQ(requests(worker),
            (std::vector<std::string>{"stream_start 7", "stream_cancel 7", "stream_start 8"}));
  EXPECT_TRUE(std::filesystem::exists(partial));
}

// SW2 opens no input-method session but still streams; a WeChat session's Cancel only lets go
// of its key.
TEST(StreamWorker, SessionsOfEachKind) {
  testkit::FakeWorker worker({});
  StreamRig rig(ClockKind::System);
  rig.config.asr.worker_python = worker.program();
  rig.start();
  rig.connect_ime();
  ASSERT_TRUE(
      rig.stream_sender().send(StreamCmd::Start{rig.config.asr, 21, Trigger::VoiceMacro, false}));
  ASSERT_TRUE(rig.stream_sender().send(audio_cmd(21, {5, 6})));
  ASSERT_TRUE(testkit::eventually([&] { return requests(worker).size() == 2; }));
  ASSERT_TRUE(rig.stream_sender().send(StreamCmd::Cancel{21}));
  ASSERT_TRUE(
      rig.stream_sender().send(StreamCmd::Start{rig.config.asr, 22, Trigger::Dictation, true}));
  ASSERT_TRUE(testkit::eventually([&] { return rig.device->playing(); }));
  ASSERT_TRUE(rig.stream_sender().send(StreamCmd::Cancel{22}));
  EXPECT_TRUE(rig.device->wait_stream_gone());
  EXPECT_TRUE(testkit::eventually([&] { return rig.keyboard->posted_events().size() == 2; }));
  EXPECT_EQ(requests(worker),
            (std::vector<std::string>{"stream_start 21", "stream_push 21 " + b64({5, 6}),
                                      "stream_cancel 21"}));
  EXPECT_TRUE(rig.ime_client->stays_silent(300ms));  // no session was announced
}

}  // namespace
}  // namespace kestrival::core::engine
