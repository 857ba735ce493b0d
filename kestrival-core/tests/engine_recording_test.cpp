// Audio packets into recordings, through the real parser, liblc3 and real files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine_mouse.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/testkit/file_size_limit.hpp"

namespace kestrival::core::engine::testing {
namespace {

class Recording : public EngineFixture {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(recordings_dir()))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void feed_all(const std::vector<std::vector<std::uint8_t>>& packets) {
    for (const auto& p : packets)
      feed(p);
  }
  Mouse mouse;
};

TEST_F(Recording, HeldKeyBecomesAWavOfLiblc3sOwnDecoding) {
  auto setup = default_setup();
  setup.config.asr.provider = asr::AsrProvider::LocalSenseVoice;
  auto& engine = build(std::move(setup));
  const std::uint16_t session = 0x0105;

  feed(mouse.start(session));
  feed_all(mouse.frames(0, 10));
  feed(mouse.frame(13));  // 10, 11 and 12 lost on the air
  feed_all(mouse.frames(14, 40));
  EXPECT_EQ(files(), std::vector<std::string>{stem(session) + ".partial.wav"});
  const auto while_streaming = engine.snapshot();
  EXPECT_EQ(while_streaming.connection_status, ConnectionStatus::Recording);
  EXPECT_TRUE(while_streaming.diagnostics.audio.parser_active);
  EXPECT_EQ(while_streaming.diagnostics.audio.current_session_id, session);
  EXPECT_EQ(while_streaming.diagnostics.audio.current_trigger, "SW1 (Voice)");
  const lc3::Pcm last_received = mouse.last_block();

  feed(mouse.end(42));  // two more lost at the tail
  const std::string name = stem(session) + ".wav";
  ASSERT_EQ(files(), std::vector<std::string>{name});
  EXPECT_EQ(read_wav(recordings_dir() / name), mouse.decoded());
  EXPECT_EQ(mouse.decoded().size(), 42u * 160);

  const auto commands = drain_commands();
  ASSERT_EQ(kinds(commands),
            (std::vector<std::string>{"start 261", "audio 261", "audio 261", "finish 261"}));
  const auto& start = std::get<StreamCmd::Start>(commands[0].value);
  EXPECT_EQ(start.asr_config.provider, asr::AsrProvider::LocalSenseVoice);
  EXPECT_EQ(start.trigger, Trigger::Dictation);
  EXPECT_FALSE(start.wechat);
  Samples streamed;
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& pcm = std::get<StreamCmd::Audio>(commands[i].value).pcm;
    EXPECT_EQ(pcm.size(), kChunkSamples);
    streamed.insert(streamed.end(), pcm.begin(), pcm.end());
  }
  const auto& finish = std::get<StreamCmd::Finish>(commands[3].value);
  streamed.insert(streamed.end(), finish.tail.begin(), finish.tail.end());
  EXPECT_EQ(streamed, mouse.decoded());
  EXPECT_EQ(finish.name, name);
  EXPECT_EQ(finish.path, recordings_dir() / name);
  EXPECT_EQ(finish.seconds, 0.42);
  EXPECT_EQ(finish.trigger, Trigger::Dictation);
  EXPECT_EQ(finish.hud_generation, 2u);
  EXPECT_EQ(transcript_sidecar_path(finish.path), recordings_dir() / (name + ".transcript.json"));

  const auto events = drain_events();
  const auto hud = huds(events);
  ASSERT_EQ(hud.size(), 11u);  // START, every fourth frame count but 12 (skipped), END
  EXPECT_TRUE(hud[0].visible);
  EXPECT_EQ(hud[0].phase, HudPhase::Recording);
  EXPECT_EQ(hud[0].mode, HudMode::Voice);
  EXPECT_EQ(hud[0].note, std::optional<SharedText>("会话 #261 · 松开 SW1 完成上屏"));
  std::vector<double> seconds;
  for (std::size_t i = 1; i + 1 < hud.size(); ++i)
    seconds.push_back(hud[i].seconds);
  EXPECT_EQ(seconds, (std::vector<double>{0.04, 0.08, 0.16, 0.2, 0.24, 0.28, 0.32, 0.36, 0.4}));
  const HudState& last_frame_hud = hud[9];
  const double rms = rms_of(last_received);
  ASSERT_LT(rms * 8, 1.0);
  EXPECT_EQ(last_frame_hud.level, static_cast<float>(rms * 8));
  EXPECT_EQ(last_frame_hud.db, round_to(20 * std::log10(rms), 1));
  // 37 frames were received, concealed ones add no level: 11 zeros lead the waveform.
  for (std::size_t i = 0; i < 11; ++i)
    EXPECT_EQ(last_frame_hud.waveform[i], 0.0f) << i;
  EXPECT_GT(last_frame_hud.waveform[11], 0.0f);
  EXPECT_EQ(last_frame_hud.waveform[47], last_frame_hud.level);
  EXPECT_EQ(hud[10].phase, HudPhase::Transcribing);
  EXPECT_EQ(hud[10].level, 0.0f);
  EXPECT_EQ(hud[10].seconds, 0.42);
  EXPECT_EQ(hud[10].note, std::optional<SharedText>("正在定稿上屏…"));
  EXPECT_EQ(count_of(events, kSnapshotIndex), 2u);  // START and END only
  EXPECT_EQ(count_of(events, kRecordingsChangedIndex), 1u);

  const auto snapshot = engine.snapshot();
  std::vector<std::pair<std::string, std::string>> logs;
  for (const auto& entry : snapshot.logs)
    logs.emplace_back(json_name(entry.level), entry.message);
  EXPECT_EQ(logs, (std::vector<std::pair<std::string, std::string>>{
                      {"info", "Kestrival 客户端核心引擎已启动"},
                      {"info", "开始录音 (SW1) · 会话 #261"},
                      {"warn", "无线丢包 3 帧，已通过 LC3 PLC 平滑补偿"},
                      {"success", "录音保存完成 · 0.42 秒（42 帧）"}}));
  EXPECT_EQ(snapshot.connection_status, ConnectionStatus::Disconnected);
  EXPECT_EQ(snapshot.frames, 40u);
  EXPECT_EQ(snapshot.completed_sessions, 1u);
  EXPECT_EQ(snapshot.error_count, 0u);
  EXPECT_FALSE(snapshot.last_error);
  const auto& audio = snapshot.diagnostics.audio;
  EXPECT_FALSE(audio.parser_active);
  EXPECT_FALSE(audio.current_session_id);
  EXPECT_EQ(audio.total_packets_received, 39u);
  EXPECT_EQ(audio.total_bytes_received, 17u + 37 * 48 + 9);
  EXPECT_EQ(audio.total_frames_decoded, 40u);
  EXPECT_EQ(audio.concealed_frames, 5u);
  EXPECT_EQ(audio.sequence_errors, 0u);
  EXPECT_EQ(audio.last_packet_bytes, 9u);
  EXPECT_EQ(audio.last_packet_hex, "01 03 05 01 2A 00 00 00 00");
  EXPECT_EQ(audio.last_db, round_to(static_cast<float>(20 * std::log10(rms)), 1));
  EXPECT_GE(audio.peak_db, audio.last_db);
  EXPECT_EQ(audio.last_rms, round_to(rms, 4));
  with_state([&](EngineInner& s) {
    ASSERT_TRUE(s.transcript_cache.contains(name));
    EXPECT_EQ(s.transcript_cache.at(name).status, "processing");
    EXPECT_FALSE(s.recorder);
  });
}

// A process killed mid-recording leaves every decoded sample on disk: nothing waits in memory.
TEST_F(Recording, EachDecodedBlockIsOnDiskBeforeTheNextPacket) {
  build();
  feed(mouse.start(0x0a));
  const auto path = recordings_dir() / (stem(0x0a) + ".partial.wav");
  for (std::uint32_t seq : {0u, 1u, 2u, 6u}) {  // 3 to 5 concealed with 6
    feed(mouse.frame(seq));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 44 + 2 * mouse.decoded().size()) << seq;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    Samples on_disk((bytes.size() - 44) / 2);
    std::memcpy(on_disk.data(), bytes.data() + 44, bytes.size() - 44);  // little-endian host
    EXPECT_EQ(on_disk, mouse.decoded()) << seq;
  }
}

// A disk that fills up (here: a cap on the file's size) ends the recording as an error that
// says so; the file keeps its ".partial.wav" name under a header that describes what is in it.
TEST_F(Recording, AFullDiskEndsTheRecordingAsAWriteError) {
  const std::string full = "写入 WAV 失败: File too large (os error 27)";
  const std::string kept = "录音未完整结束（" + full + "），已保留为 .partial.wav";
  struct Case {
    const char* name;
    rlim_t limit;                 // file size cap while the packets are fed
    std::uint32_t frames;         // FRAMEs 0.. sent before END
    std::uint32_t end;            // the END's frame count
    std::size_t samples_on_disk;  // none kept when the file was not created
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"mid-frame", 44 + 10 * 320 + 100, 14, 14, 10 * 160 + 50, {"start 5", "cancel 5"}},
      {"half a sample", 44 + 10 * 320 + 101, 14, 14, 10 * 160 + 50, {"start 5", "cancel 5"}},
      {"concealed tail", 44 + 20 * 320, 20, 22, 20 * 160, {"start 5", "audio 5", "cancel 5"}},
      {"header", 40, 3, 3, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    auto& engine = build();
    {
      const testkit::FileSizeLimit cap(c.limit);
      feed(mouse.start(5));
      feed_all(mouse.frames(0, c.frames));
      feed(mouse.end(c.end));
    }
    const auto snapshot = engine.snapshot();
    for (const auto& entry : snapshot.logs)
      EXPECT_EQ(entry.message.find("保存完成"), std::string::npos) << entry.message;
    EXPECT_EQ(kinds(drain_commands()), c.kinds);
    EXPECT_EQ(snapshot.error_count, 1u);
    EXPECT_EQ(snapshot.completed_sessions, 0u);
    if (c.kinds.empty()) {
      EXPECT_EQ(snapshot.last_error, "File too large (os error 27)");
      EXPECT_EQ(snapshot.logs.back().message, "创建 WAV 失败: File too large (os error 27)");
      EXPECT_TRUE(files().empty());
      continue;
    }
    EXPECT_EQ(snapshot.last_error, full);
    EXPECT_EQ(snapshot.logs.back().level, LogLevel::Error);
    EXPECT_EQ(snapshot.logs.back().message, kept);
    EXPECT_EQ(snapshot.hud.phase, HudPhase::Error);
    EXPECT_EQ(snapshot.hud.note, std::optional<SharedText>(kept));
    EXPECT_EQ(snapshot.connection_status, ConnectionStatus::Disconnected);
    const std::string name = stem(5) + ".partial.wav";
    ASSERT_EQ(files(), std::vector<std::string>{name});
    EXPECT_EQ(read_wav(recordings_dir() / name),
              Samples(mouse.decoded().begin(), mouse.decoded().begin() + c.samples_on_disk));
  }
}

TEST_F(Recording, MacroAndWechatStartsNameTheirMode) {
  struct Case {
    const char* name;
    std::uint8_t trigger;
    bool wechat;
    bool show_hud;
    HudMode mode;
    std::string note, log, finish_note;
  };
  const Case cases[] = {
      {"macro", 1, true, true, HudMode::Macro, "语音宏 #7 · 说出指令后松开 SW2",
       "开始语音宏指令 (SW2) · 会话 #7", "正在匹配语音宏…"},
      {"wechat", 0, true, false, HudMode::Wechat, "微信输入法听写 · 对着鼠标说话",
       "开始录音 (SW1) · 会话 #7", "正在向微信输入法送出末尾音频…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = default_setup();
    setup.config.wechat_dictation = c.wechat;
    setup.config.show_hud_on_record = c.show_hud;
    TearDown();
    build(std::move(setup));
    feed(mouse.start(7, c.trigger));
    feed(mouse.end(0));
    const auto hud = huds(drain_events());
    ASSERT_EQ(hud.size(), 2u);
    EXPECT_EQ(hud[0].visible, c.show_hud);
    EXPECT_EQ(hud[0].mode, c.mode);
    EXPECT_EQ(hud[0].note, std::optional<SharedText>(c.note));
    EXPECT_EQ(hud[1].note, std::optional<SharedText>(c.finish_note));
    const auto commands = drain_commands();
    ASSERT_EQ(kinds(commands), (std::vector<std::string>{"start 7", "finish 7"}));
    EXPECT_EQ(std::get<StreamCmd::Start>(commands[0].value).wechat, c.mode == HudMode::Wechat);
    const auto logs = engine->snapshot().logs;
    EXPECT_EQ(logs[1].message, c.log);
    EXPECT_EQ(logs[2].message, c.trigger == 1 ? "语音宏音频保存完成 · 0.00 秒（0 帧）"
                                              : "录音保存完成 · 0.00 秒（0 帧）");
  }
}

TEST_F(Recording, EndRightAfterStartLeavesAnEmptyWav) {
  build();
  feed(mouse.start(3));
  feed(mouse.end(0));
  EXPECT_EQ(read_wav(recordings_dir() / (stem(3) + ".wav")), Samples{});
  const auto commands = drain_commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(std::get<StreamCmd::Finish>(commands[1].value).tail.empty());
}

// The stream worker hands each chunk's buffer back; the packet path fills those again, and a
// recording closed by the next one's START returns its part-filled buffer too.
TEST_F(Recording, ChunkBuffersComeBackThroughThePool) {
  build();
  const std::shared_ptr<ChunkPool> chunks = read_state(*engine)->env().chunks;
  feed(mouse.start(4));
  feed_all(mouse.frames(0, 16));
  auto commands = drain_commands();
  ASSERT_EQ(kinds(commands), (std::vector<std::string>{"start 4", "audio 4"}));
  auto& first = std::get<StreamCmd::Audio>(commands[1].value).pcm;
  const std::int16_t* handed_back = first.data();
  chunks->give_back(std::move(first));
  ASSERT_EQ(chunks->kept(), 1u);

  feed_all(mouse.frames(16, 32));  // the pending buffer, taken at the first chunk, fills
  feed_all(mouse.frames(32, 48));  // the next pending one is the buffer handed back
  commands = drain_commands();
  ASSERT_EQ(kinds(commands), (std::vector<std::string>{"audio 4", "audio 4"}));
  EXPECT_EQ(std::get<StreamCmd::Audio>(commands[1].value).pcm.data(), handed_back);
  EXPECT_EQ(std::get<StreamCmd::Audio>(commands[1].value).pcm,
            Samples(mouse.decoded().begin() + 2 * kChunkSamples,
                    mouse.decoded().begin() + 3 * kChunkSamples));
  EXPECT_EQ(chunks->kept(), 0u);

  feed_all(mouse.frames(48, 50));
  const std::int16_t* part_filled =
      with_state([](EngineInner& s) { return s.recorder->pending.data(); });
  feed(mouse.start(5));
  EXPECT_EQ(kinds(drain_commands()), (std::vector<std::string>{"cancel 4", "start 5"}));
  with_state([&](EngineInner& s) {
    EXPECT_EQ(s.recorder->pending.data(), part_filled) << "the closed recording's buffer";
    EXPECT_TRUE(s.recorder->pending.empty());
  });
}

// Waking the stream worker costs the packet path a system call. Chunks the worker drops (the
// recording is recognised from its file) wait in the channel for every eighth one to wake it;
// a streaming recogniser and a WeChat session take each chunk at once.
TEST_F(Recording, OnlyChunksTheWorkerDropsWaitForItsWakeUp) {
  struct Case {
    const char* name;
    asr::AsrProvider provider;
    bool wechat;
    std::vector<bool> can_wait;
  };
  constexpr std::size_t kChunks = 16;
  std::vector<bool> every_eighth_wakes(kChunks, true);
  every_eighth_wakes[7] = every_eighth_wakes[15] = false;
  const std::vector<bool> each_wakes(kChunks, false);
  const Case cases[] = {
      {"recognition off", asr::AsrProvider::Disabled, false, every_eighth_wakes},
      {"cloud recognition", asr::AsrProvider::OpenAiCompatible, false, every_eighth_wakes},
      {"streaming recognition", asr::AsrProvider::LocalSenseVoice, false, each_wakes},
      {"WeChat dictation", asr::AsrProvider::Disabled, true, each_wakes},
  };
  build();
  Mouse held(kChunks * kChunkFrames);
  std::uint16_t session = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> can_wait;
    with_state([&](EngineInner& s) {
      s.config.asr.provider = c.provider;
      s.config.wechat_dictation = c.wechat;
      (void)s.process_audio_packet(held.start(++session));
      for (const auto& packet : held.frames(0, kChunks * kChunkFrames)) {
        const PacketEffects effects = s.process_audio_packet(packet);
        if (effects.commands.size() == 1) can_wait.push_back(effects.audio_can_wait);
        EXPECT_TRUE(effects.commands.size() == 1 || !effects.audio_can_wait);
      }
    });
    EXPECT_EQ(can_wait, c.can_wait);
  }
}

TEST_F(Recording, ChunksFormAcrossConcealedFrames) {
  build();
  feed(mouse.start(9));
  feed_all(mouse.frames(0, 15));
  drain_commands();
  feed(mouse.frame(30));  // 15 lost: the first concealed one completes the chunk
  const auto commands = drain_commands();
  ASSERT_EQ(kinds(commands), std::vector<std::string>{"audio 9"});
  EXPECT_EQ(std::get<StreamCmd::Audio>(commands[0].value).pcm,
            Samples(mouse.decoded().begin(), mouse.decoded().begin() + kChunkSamples));
  with_state([](EngineInner& s) {
    EXPECT_EQ(s.recorder->pending_frames, 15u);
    EXPECT_EQ(s.total_frames_decoded, 31u);
    EXPECT_EQ(s.concealed_frames, 15u);
  });
}

TEST_F(Recording, PausedAudioIsDroppedUncounted) {
  auto& engine = build();
  with_state([](EngineInner& s) { s.audio_paused = true; });
  feed(mouse.start(4));
  feed_all(mouse.frames(0, 30));
  feed(mouse.end(30));
  EXPECT_TRUE(!std::filesystem::exists(recordings_dir()) || files().empty());
  EXPECT_TRUE(drain_commands().empty());
  EXPECT_TRUE(drain_events().empty());
  const auto audio = engine.snapshot().diagnostics.audio;
  EXPECT_EQ(audio, AudioPipelineDiagnostics{});
}

TEST_F(Recording, ShortPacketCountsAsAParserError) {
  auto& engine = build();
  feed({0x01, 0x02, 0x00, 0x00, 0x00});
  const auto snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.diagnostics.audio.last_packet_hex, "01 02 00 00 00");
  EXPECT_EQ(snapshot.last_error, "packet too short (5 bytes)");
  EXPECT_EQ(snapshot.error_count, 1u);
  EXPECT_EQ(snapshot.diagnostics.audio.sequence_errors, 1u);
  EXPECT_TRUE(drain_commands().empty());
  const auto events = drain_events();
  EXPECT_EQ(huds(events).size(), 1u);
  EXPECT_EQ(count_of(events, kSnapshotIndex), 1u);
}

TEST_F(Recording, StrayPacketsAfterASalvageEachCountAndPublish) {
  auto& engine = build();
  feed(mouse.start(5));
  feed_all(mouse.frames(0, 25));
  feed(mouse.frame(41));  // beyond the allowance: salvaged
  drain_events();
  drain_commands();
  feed(mouse.frame(42));
  feed(mouse.end(43));
  const auto snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.last_error, "audio packet received outside active session");
  EXPECT_EQ(snapshot.error_count, 3u);
  EXPECT_EQ(snapshot.diagnostics.audio.sequence_errors, 3u);
  const auto events = drain_events();
  EXPECT_EQ(huds(events).size(), 2u);
  EXPECT_EQ(count_of(events, kSnapshotIndex), 2u);
  EXPECT_TRUE(drain_commands().empty());
}

TEST_F(Recording, FailedStartsLeaveOrphanSessions) {
  struct Case {
    const char* name;
    bool decoder_fails;
    std::string error, log;
  };
  const Case cases[] = {
      {"decoder", true, "failed to initialize liblc3 decoder",
       "LC3 解码器初始化失败: failed to initialize liblc3 decoder"},
      {"file", false, "Not a directory (os error 20)",
       "创建 WAV 失败: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    auto setup = default_setup();
    if (c.decoder_fails) {
      setup.make_decoder = []() -> Result<std::unique_ptr<FrameDecoder>, lc3::Lc3Error> {
        return fail(lc3::Lc3Error{lc3::Lc3Error::Kind::DecoderInit});
      };
    } else {
      std::ofstream(dir / "a-file");
      setup.config.recordings_dir = dir / "a-file" / "recordings";
    }
    auto& engine = build(std::move(setup));
    feed(mouse.start(6));
    feed_all(mouse.frames(0, 5));
    feed(mouse.end(5));
    const auto snapshot = engine.snapshot();
    EXPECT_EQ(snapshot.last_error, c.error);
    EXPECT_EQ(snapshot.logs.back().message, c.log);
    EXPECT_EQ(snapshot.error_count, 1u);
    EXPECT_EQ(snapshot.connection_status, ConnectionStatus::Disconnected);
    EXPECT_TRUE(drain_commands().empty());
    const auto events = drain_events();
    EXPECT_TRUE(huds(events).empty());
    EXPECT_EQ(count_of(events, kSnapshotIndex), 1u);  // the START's only
    if (c.decoder_fails) {
      EXPECT_EQ(files(), std::vector<std::string>{stem(6) + ".partial.wav"});
      EXPECT_EQ(read_wav(recordings_dir() / (stem(6) + ".partial.wav")), Samples{});
    }
  }
}

TEST_F(Recording, TranscriptCacheEmptiesAt400NewNames) {
  build();
  with_state([](EngineInner& s) {
    for (int i = 0; i < 400; ++i)
      s.insert_transcript_cached(fmt::format("r{}.wav", i), asr::TranscriptRecord::not_started());
    auto done = asr::TranscriptRecord::not_started();
    done.status = "done";
    s.insert_transcript_cached("r7.wav", done);
    EXPECT_EQ(s.transcript_cache.size(), 400u);
    EXPECT_EQ(s.transcript_cache.at("r7.wav").status, "done");
    s.insert_transcript_cached("new.wav", done);
    EXPECT_EQ(s.transcript_cache.size(), 1u);
    EXPECT_TRUE(s.transcript_cache.contains("new.wav"));
  });
}

TEST(RecordingNames, PartialAndFinalNamesAndSidecars) {
  EXPECT_EQ(final_recording_name("kestrival-20261215-201325-123-00ff.partial.wav"),
            "kestrival-20261215-201325-123-00ff.wav");
  EXPECT_EQ(final_recording_name("a.partial.wav.partial.wav"), "a.wav.wav");
  EXPECT_EQ(final_recording_name("bad\xff.partial.wav"), "kestrival.wav");
  EXPECT_EQ(transcript_sidecar_path("/r/a.partial.wav"), "/r/a.partial.wav.transcript.json");
  EXPECT_EQ(transcript_sidecar_path("/r/a.wav"), "/r/a.wav.transcript.json");
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(5));
  EXPECT_EQ(partial_recording_name(at, 0x0a),
            "kestrival-" + time::local_file_stamp(at) + "-000a.partial.wav");
}

TEST(RecordingNames, SidecarsReadBackOrGiveNone) {
  testkit::TempDir dir;
  const auto wav = dir / "a.wav";
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool readable;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"truncated", "{\"text\":\"hi\",\"status\":\"do", false},
      {"another record", "{\"name\":\"x\"}", false},
      {"not UTF-8", "{\"text\":\"\xff\",\"status\":\"done\"}", false},
      {"a record",
       "{\n  \"text\": \"你好\",\n  \"seconds\": 1.5,\n  \"elapsed_ms\": 20,\n  \"status\": "
       "\"done\",\n"
       "  \"model\": \"m\",\n  \"updated\": \"2026-12-15T20:13:25+00:00\"\n}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(transcript_sidecar_path(wav));
    if (c.content) std::ofstream(transcript_sidecar_path(wav), std::ios::binary) << *c.content;
    const auto record = read_transcript_sidecar(wav);
    ASSERT_EQ(record.has_value(), c.readable);
    if (record) {
      EXPECT_EQ(record->text, "你好");
      EXPECT_EQ(record->status, "done");
    }
  }
}

}  // namespace
}  // namespace kestrival::core::engine::testing
