// Re-transcription of a stored recording: the request's checks, the markers on the way, the
// replaced transcript and the optional delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine_stream_fixture.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/flows/recordings.hpp"
#include "kestrival/core/engine/stream/delivery.hpp"
#include "kestrival/core/engine/stream/retranscribe.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::core::engine {
namespace {

constexpr const char* kName = "kestrival-20261216-050000-123-002a.wav";

TEST(Retranscribe, NameRule) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {kName, true},
      {"kestrival-x.wav", true},
      {"kestrival-20261216-050000-123-002a.partial.wav", false},
      {"recordings/kestrival-x.wav", false},
      {"..\\kestrival-x.wav", false},
      {"kestrival-/x.wav", false},
      {"Kestrival-x.wav", false},
      {"KESTRIVAL-x.wav", false},
      {"kestrival-x.WAV", false},
      {"kestrival-x.wav.transcript.json", false},
      {"other-x.wav", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_finished_recording_name(c.name), c.accepted) << c.name;
}

struct RetranscribeRig : StreamRig {
  RetranscribeRig() : StreamRig(ClockKind::System) {
    config.injection_mode = input::InjectionMode::ClipboardOnly;
    testkit::write_wav(config.recordings_dir / kName, testkit::square_wave(16000, 6000));
  }
  std::filesystem::path wav() const { return config.recordings_dir / kName; }
  std::optional<std::string> cached_status() {
    return read([](const EngineInner& s) -> std::optional<std::string> {
      auto found = s.transcript_cache.find(kName);
      if (found == s.transcript_cache.end()) return std::nullopt;
      return found->second.status;
    });
  }
};

TEST(Retranscribe, RefusedRequestsChangeNothing) {
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"not a finished recording", "kestrival-x.partial.wav", "只能转写完整结束的本机录音文件"},
      {"no such file", "kestrival-absent.wav", "找不到该录音文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetranscribeRig rig;
    rig.start();
    auto refused = retranscribe(*rig.engine, c.file, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_TRUE(rig.read([](const EngineInner& s) { return s.transcript_cache.empty(); }));
    EXPECT_EQ(rig.jobs->try_recv().has_value(), false);
  }
}

TEST(Retranscribe, QueuedThenProcessingThenTheResult) {
  struct Case {
    bool auto_paste;
    std::optional<std::string> clipboard;
    std::string note;
  };
  const Case cases[] = {
      {false, std::nullopt, "已输入到当前应用"},
      {true, "重新识别的文字", "已复制到剪贴板"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auto_paste);
    RetranscribeRig rig;
    rig.speech.configure(
        json::parse(R"({"text": "重新识别的文字", "decode_delay_s": 0.3})").value());
    ASSERT_TRUE(write_sidecar_file(transcript_sidecar_path(rig.wav()),
                                   asr::TranscriptRecord{"旧的", 1.0, 1, "done", "m", "", {}}));
    rig.start();
    ASSERT_TRUE(retranscribe(*rig.engine, kName, c.auto_paste));
    EXPECT_EQ(rig.cached_status(), "queued");
    ASSERT_TRUE(spawn_asr_worker(*rig.engine, std::move(*rig.jobs)));
    EXPECT_TRUE(testkit::eventually([&] { return rig.cached_status() == "processing"; }));
    auto done = rig.hud_phase(HudPhase::Done);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "重新识别的文字");
    EXPECT_EQ(done->note, SharedText(c.note));
    EXPECT_EQ(rig.cached_status(), "done");
    auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.wav()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "重新识别的文字");
    EXPECT_EQ(record->status, "done");
    EXPECT_EQ(rig.clipboard.content(), c.clipboard);
    rig.read([](const EngineInner& s) {
      EXPECT_EQ(s.logs[s.logs.size() - 1].level, LogLevel::Success);
      EXPECT_EQ(s.logs[s.logs.size() - 1].message.rfind("转写完成 (", 0), 0u);
      return 0;
    });
  }
}

TEST(Retranscribe, ARecordingDeletedWhileTranscribedStaysDeleted) {
  RetranscribeRig rig;
  const std::string other = "kestrival-20261216-050001-000-002b.wav";
  testkit::write_wav(rig.config.recordings_dir / other, testkit::square_wave(16000, 6000));
  const auto gate = rig.home.home() / "gate";
  rig.speech.configure(
      json::parse(R"({"text": "重新识别的文字", "load_gate": ")" + gate.string() + R"("})")
          .value());
  rig.config.debug_mode = true;
  rig.start();
  ASSERT_TRUE(spawn_asr_worker(*rig.engine, std::move(*rig.jobs)));
  ASSERT_TRUE(retranscribe(*rig.engine, kName, true));
  // The next job, run only once the first has ended: its outcome says the first is over.
  ASSERT_TRUE(retranscribe(*rig.engine, other, false));
  ASSERT_TRUE(testkit::eventually([&] { return !rig.speech.calls("from_sense_voice").empty(); }));
  ASSERT_TRUE(delete_recording(*rig.engine, kName));
  std::ofstream(gate) << "open";

  auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done);
  EXPECT_FALSE(std::filesystem::exists(rig.wav()));
  EXPECT_FALSE(std::filesystem::exists(transcript_sidecar_path(rig.wav())));
  EXPECT_EQ(rig.cached_status(), std::nullopt);
  EXPECT_EQ(rig.clipboard.content(), std::nullopt);  // the deleted one's text was not delivered
  EXPECT_TRUE(std::filesystem::exists(transcript_sidecar_path(rig.config.recordings_dir / other)));
}

TEST(Retranscribe, RecogniserFailureIsRecorded) {
  RetranscribeRig rig;
  rig.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
  // Nobody listens; the address's password never reaches the texts that name it.
  rig.config.asr.cloud_base_url = "http://user:secret@127.0.0.1:1/v1";
  rig.config.asr.cloud_api_key = "sk-test";
  rig.start();
  ASSERT_TRUE(spawn_asr_worker(*rig.engine, std::move(*rig.jobs)));
  ASSERT_TRUE(retranscribe(*rig.engine, kName, true));
  auto failed = rig.hud_phase(HudPhase::Error);
  ASSERT_TRUE(failed);
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->model, "OpenAiCompatible");
  EXPECT_DOUBLE_EQ(record->seconds, 0.0);
  ASSERT_TRUE(record->error);
  EXPECT_NE(record->error->find("(http://127.0.0.1:1/v1/audio/transcriptions)"), std::string::npos)
      << *record->error;
  EXPECT_EQ(rig.sidecar_text(rig.wav()).find("secret"), std::string::npos);
  EXPECT_EQ(failed->note, SharedText(*record->error));
  EXPECT_EQ(rig.clipboard.content(), std::nullopt);
  rig.read([&](const EngineInner& s) {
    EXPECT_EQ(s.logs[s.logs.size() - 1].message, "转写失败: " + *record->error);
    return 0;
  });
}

TEST(Retranscribe, RecognitionSwitchedOffChangesNoHud) {
  RetranscribeRig rig;
  rig.config.asr.provider = asr::AsrProvider::Disabled;
  rig.start();
  const HudState before = rig.read([](const EngineInner& s) { return s.hud; });
  const std::size_t logs = rig.read([](const EngineInner& s) { return s.logs.size(); });
  ASSERT_TRUE(spawn_asr_worker(*rig.engine, std::move(*rig.jobs)));
  ASSERT_TRUE(retranscribe(*rig.engine, kName, true));
  auto sent = rig.hud_where([](const HudState&) { return true; });  // still broadcast
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, before);
  EXPECT_EQ(rig.cached_status(), "not_started");
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "not_started");
  EXPECT_EQ(rig.read([](const EngineInner& s) { return s.logs.size(); }), logs);
  EXPECT_EQ(rig.clipboard.content(), std::nullopt);
}

// Whether the re-transcription worker's body still runs.
bool worker_running(const KestrivalEngine& engine) {
  std::lock_guard lock(parts(engine).runtime->tasks_mutex);
  return std::any_of(
      parts(engine).runtime->tasks.begin(), parts(engine).runtime->tasks.end(),
      [](const sync::Task& task) { return task.name() == "asr-worker" && !task.is_finished(); });
}

// A quit while the service takes its time: shutdown cuts the request off and returns only once
// the worker has ended, so no request of it runs while the process exits.
TEST(Retranscribe, ShutdownEndsARequestStillWaitingForTheService) {
  testkit::HttpServer service;
  testkit::Reply slow = testkit::Reply::text(200, R"({"text": "迟到的文字"})");
  slow.delay = std::chrono::minutes(2);  // cut short when the server stops
  service.enqueue(slow);
  RetranscribeRig rig;
  rig.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
  rig.config.asr.cloud_base_url = service.url("/v1");
  rig.config.asr.cloud_api_key = "sk-test";
  rig.start();
  ASSERT_TRUE(spawn_asr_worker(*rig.engine, std::move(*rig.jobs)));
  ASSERT_TRUE(retranscribe(*rig.engine, kName, false));
  ASSERT_EQ(service.wait_for_requests(1).size(), 1u);
  ASSERT_TRUE(worker_running(*rig.engine));

  auto ended = testkit::run_in_task(sync::Context(sync::system_clock()).child(5s),
                                    [&](const sync::Context& ctx) {
                                      shutdown(*rig.engine, ctx);
                                      return true;
                                    });
  ASSERT_TRUE(ended.recv(testkit::real_time_limit()));
  EXPECT_FALSE(worker_running(*rig.engine)) << "shutdown returned while the request waits";
  EXPECT_EQ(rig.cached_status(), "processing");  // cut off: no outcome was recorded
  EXPECT_FALSE(std::filesystem::exists(transcript_sidecar_path(rig.wav())));
}

}  // namespace
}  // namespace kestrival::core::engine
