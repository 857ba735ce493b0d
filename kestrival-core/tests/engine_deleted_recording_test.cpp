// A recording deleted while its transcript is still to be made: no sidecar writer of the engine
// (a dictation's or a voice macro's end, over the local or the cloud recogniser, a WeChat
// dictation, a re-transcription) writes its transcript back, and no listing shows one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_stream_fixture.hpp"
#include "kestrival/core/engine/flows/recordings.hpp"
#include "kestrival/core/engine/state/sidecars.hpp"
#include "kestrival/core/engine/stream/retranscribe.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::core::engine {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool cached(StreamRig& rig, const std::string& name) {
  return rig.read([&](const EngineInner& s) { return s.transcript_cache.contains(name); });
}

// The recording saved under its ".wav" name, once there is one.
std::optional<stdfs::path> saved_wav(const stdfs::path& dir) {
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".wav") && name.find(".partial.") == std::string::npos) return entry.path();
  }
  return std::nullopt;
}

bool is_outcome(const HudState& hud) {
  return hud.phase == HudPhase::Done || hud.phase == HudPhase::Error;
}

// The writer's work is held back (the stream worker or the re-transcription worker not yet
// running) until the recording is deleted; then it runs to its end.
TEST(DeletedRecording, NoSidecarWriterBringsItsTranscriptBack) {
  testkit::ScopedEnv no_proxy;
  no_proxy.set("no_proxy", "*").set("NO_PROXY", "*");
  struct Case {
    std::string name;
    std::function<void(StreamRig&, testkit::HttpServer&)> set_up;
    std::uint8_t trigger = 0;
  };
  const std::vector<Case> cases = {
      {"local dictation", [](StreamRig&, testkit::HttpServer&) {}},
      {"local voice macro", [](StreamRig&, testkit::HttpServer&) {}, 1},
      {"cloud dictation",
       [](StreamRig& rig, testkit::HttpServer& server) {
         testkit::Reply reply;
         reply.headers = {{"Content-Type", "application/json"}};
         reply.body = R"({"text": "云端识别的文字"})";
         server.enqueue(reply);
         rig.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
         rig.config.asr.cloud_base_url = server.url("/v1");
         rig.config.asr.cloud_api_key = "sk-test";
       }},
      {"WeChat dictation",
       [](StreamRig& rig, testkit::HttpServer&) {
         rig.audio_host->clear();  // its hand-over fails at once, and is recorded all the same
         rig.config.wechat_dictation = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HttpServer server;
    StreamRig rig(ClockKind::System);
    rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
    c.set_up(rig, server);
    rig.start(false);
    rig.press(7, c.trigger);
    rig.speak(7, 60);
    rig.release(7);
    ASSERT_TRUE(
        testkit::eventually([&] { return saved_wav(rig.config.recordings_dir).has_value(); }));
    const stdfs::path wav = *saved_wav(rig.config.recordings_dir);
    const std::string name = wav.filename().string();
    ASSERT_TRUE(delete_recording(*rig.engine, name));
    rig.spawn_worker();
    ASSERT_TRUE(rig.hud_where(is_outcome));
    ASSERT_TRUE(rig.snapshot_event());  // the outcome is recorded
    EXPECT_EQ(names_in(rig.config.recordings_dir), std::vector<std::string>{});
    EXPECT_FALSE(cached(rig, name));
    EXPECT_TRUE(scan_recordings({rig.config.recordings_dir, std::nullopt, {}}).empty());
  }

  // A re-transcription, queued before the deletion; the next job's outcome says it is over.
  StreamRig rig(ClockKind::System);
  rig.config.debug_mode = true;
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  const std::string deleted = "kestrival-20261216-050000-123-002a.wav";
  const std::string kept = "kestrival-20261216-050001-000-002b.wav";
  for (const auto& name : {deleted, kept})
    testkit::write_wav(rig.config.recordings_dir / name, testkit::square_wave(16000, 6000));
  rig.start(false);
  ASSERT_TRUE(retranscribe(*rig.engine, deleted, true));
  ASSERT_TRUE(retranscribe(*rig.engine, kept, false));
  ASSERT_TRUE(delete_recording(*rig.engine, deleted));
  ASSERT_TRUE(spawn_asr_worker(*rig.engine, std::move(*rig.jobs)));
  ASSERT_TRUE(rig.hud_where(is_outcome));
  EXPECT_EQ(names_in(rig.config.recordings_dir),
            (std::vector<std::string>{kept, kept + ".transcript.json"}));
  EXPECT_FALSE(cached(rig, deleted));
}

// The store's check and rename are one step against a deletion: whichever comes first, no
// sidecar stays beside a deleted recording.
TEST(DeletedRecording, ADeletionRacingAWriteLeavesNoSidecar) {
  testkit::TempDir dir;
  SidecarStore store;
  const asr::TranscriptRecord record{"好", 1.0, 1, "done", "m", "", {}};
  for (int round = 0; round < 200; ++round) {
    const stdfs::path wav = dir.path() / ("kestrival-" + std::to_string(round) + ".wav");
    testkit::write_wav(wav, std::vector<std::int16_t>(160, 1));
    std::thread writer([&] { (void)store.write(wav, record); });
    std::thread deleter([&] { store.remove(wav, false); });
    writer.join();
    deleter.join();
    EXPECT_FALSE(stdfs::exists(transcript_sidecar_path(wav))) << round;
  }
  EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

// Whatever is written as a sidecar is read back, up to the one bound both keep; a record whose
// form is longer is not written at all.
TEST(DeletedRecording, ASidecarIsReadBackUpToTheBoundItWasWrittenUnder) {
  testkit::TempDir dir;
  const stdfs::path wav = dir.path() / "kestrival-a.wav";
  asr::TranscriptRecord record{"", 1.0, 1, "done", "OpenAiCompatible", "", {}};
  const std::size_t overhead = json::to_text(record, json::Layout::Pretty).size();
  struct Case {
    std::string name;
    std::size_t text_bytes;
    bool kept;
  };
  const Case cases[] = {
      {"a cloud reply at its limit", 1024 * 1024, true},
      {"exactly the bound", kMaxSidecarBytes - overhead, true},
      {"a byte over the bound", kMaxSidecarBytes - overhead + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(transcript_sidecar_path(wav));
    record.text = std::string(c.text_bytes, 'a');
    EXPECT_EQ(write_sidecar_file(transcript_sidecar_path(wav), record), c.kept);
    const auto read = read_transcript_sidecar(wav);
    EXPECT_EQ(read.has_value(), c.kept);
    if (read) {
      EXPECT_EQ(read->text.size(), c.text_bytes);
    }
  }
}

}  // namespace
}  // namespace kestrival::core::engine
