// Broken audio streams: what is kept, what is salvaged, what the stream worker is told, what the
// HUD shows and when it hides. Nothing recorded is lost: every file holds liblc3's decoding of
// every frame the engine accepted.
#include <gtest/gtest.h>

#include "engine/state/hud_rules.hpp"
#include "engine/state/watchdog_rules.hpp"
#include "engine_mouse.hpp"

// The table names only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrival::core::engine::testing {
namespace {

// A decoder that fails its n-th frame (1 for the first), decoding by liblc3 until then.
class FailingDecoder final : public FrameDecoder {
 public:
  // Unwraps the real decoder at once, so a failure to create it surfaces here and not as a
  // decoding error later.
  explicit FailingDecoder(int fail_at)
      : real_(lc3::Lc3Decoder::new_kestrival().value()), left_(fail_at) {}
  Result<lc3::Pcm, lc3::Lc3Error> decode_frame(std::span<const std::uint8_t> frame) override {
    // Counts down before testing. With `fail_at` 31, thirty calls bring the counter to 1 and
    // decode normally, and the 31st reaches 0 and fails. Later calls go below zero and decode
    // again, so the failure happens once. The -1 is the code that appears in the expected message.
    if (--left_ == 0) return fail(lc3::Lc3Error{lc3::Lc3Error::Kind::Decode, 0, -1});
    return real_.decode_frame(frame);
  }
  // Concealment does not touch the counter, so `fail_at` counts received frames alone.
  Result<lc3::Pcm, lc3::Lc3Error> decode_plc() override { return real_.decode_plc(); }

 private:
  lc3::Lc3Decoder real_;
  int left_;
};

// One row of the table: the packets to send and what must be observed afterwards. Members left out
// keep the defaults given here, which mean no file, no error and zero counters. Designated
// initialisers must follow the declaration order, so a new member has to be placed with that in
// mind.
struct Broken {
  const char* name;
  // Sends the packets; true when the case needs the watchdog to close the stall.
  std::function<void(Mouse&, EngineFixture&)> run;
  bool stall = false;
  std::optional<int> failing_frame;  // the decoder fails this frame
  std::optional<std::string> file;   // ".partial.wav" or ".wav" of session 1; none: no file
  std::vector<std::string> commands;
  std::optional<std::string> last_error;
  // Searched for among all log lines of the snapshot, so other lines may surround it.
  std::pair<LogLevel, std::string> log;  // level and message of the line it writes
  HudPhase phase = HudPhase::Idle;
  // Left empty, the note is not checked at all.
  std::string note;
  // Without a value, the HUD must stay as it is for 3500 ms.
  std::optional<std::uint64_t> hide_ms;
  bool recordings_changed = false;
  // The three error counters must add up to the snapshot's `error_count`, so a row cannot state
  // that total separately.
  std::uint64_t sequence_errors = 0, lc3_decode_errors = 0, stream_timeouts = 0, completed = 0;
};

class BrokenStream : public EngineFixture {
 public:
  // Public so that the lambdas in the tables, which are handed a fixture reference, can send
  // packets through this class.
  void send(const std::vector<std::uint8_t>& packet) { feed(packet); }
  void send_all(const std::vector<std::vector<std::uint8_t>>& packets) {
    for (const auto& p : packets)
      feed(p);
  }

 protected:
  // Advances the clock and checks that the HUD hides exactly after `hide_ms`, or not at all.
  void expect_hide(std::optional<std::uint64_t> hide_ms, std::size_t busy) {
    // Events from before the wait would otherwise be mistaken for an early hide.
    drain_events();
    // With no hide expected, 3500 ms goes past the 3000 ms delay used by the failure cases, so a
    // stray hide of that length would show up.
    const auto limit = std::chrono::milliseconds(hide_ms.value_or(3500));
    // Stops one millisecond short, at 2999 for a 3000 ms hide. The next single millisecond must
    // then trigger it, which fixes the delay from both sides.
    clock.advance(limit - 1ms);
    settle(busy);
    EXPECT_TRUE(huds(drain_events()).empty()) << "hidden too early";
    clock.advance(1ms);
    if (!hide_ms) {
      settle(busy);
      EXPECT_TRUE(huds(drain_events()).empty()) << "hidden without a hide";
      return;
    }
    // Waits for the event with a real-time limit, so a hide that never comes fails the test
    // instead of blocking it.
    auto hidden = events->recv(testkit::real_time_limit());
    ASSERT_TRUE(hidden);
    const auto& hud = std::get<CoreEvent::Hud>(hidden->value).hud;
    EXPECT_FALSE(hud.visible);
    EXPECT_EQ(hud.phase, HudPhase::Idle);
  }
};

const std::string kCutByNewStart =
    "录音未完整结束（新录音打断前一次未结束会话），已保留为 .partial.wav";

std::string kept(std::string_view reason) {
  return fmt::format("录音未完整结束（{}），已保留为 .partial.wav", reason);
}
// The duration follows from the frame count at 10 ms a frame: 25 frames read as 0.25 and 30 as
// 0.30.
std::string salvaged(std::string_view reason, std::string_view seconds) {
  return fmt::format("录音流末尾异常（{}），已挽回 {}秒有效语音继续识别", reason, seconds);
}

TEST_F(BrokenStream, Table) {
  using B = BrokenStream;
  // Going from 24 to 40 is a jump of 16, the first one beyond the limit of 15. The second text
  // makes the same jump from 25, so the two cases differ just in the audio already received.
  const std::string gap24 = "frame sequence gap: expected 24, got 40";
  const std::string gap25 = "frame sequence gap: expected 25, got 41";
  const std::string failed = "device reported recording failure (reason=2)";
  const std::string mismatch = "frame count mismatch on END: expected 30, got 50";
  const std::string short_end = "frame count mismatch on END: expected 30, got 12";
  const std::string lc3_error = "liblc3 decode error code: -1";
  const std::string stalled = "音频流超时，未收到 END 结束标记";
  // The dividing line is 25 accepted frames: with 24 the recording is kept as partial and its
  // stream cancelled, with 25 it becomes a full file and the stream is finished. The same split
  // holds for gaps, failure reasons and stalls. A decoding error is different: it ends as partial
  // even with 30 frames. The cases with 5 and 10 frames expect no audio command, while those with
  // 24 or more expect one. Salvaged recordings count as completed and still raise an error
  // counter.
  const Broken cases[] = {
      {.name = "START over an open session",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             // The second START is not sent here. The loop sends it after saving what session 1
             // decoded.
             t.send(m.start(1));
             t.send_all(m.frames(0, 5));
           },
       .file = ".partial.wav",
       .commands = {"start 1", "cancel 1", "start 2"},
       .log = {LogLevel::Error, kCutByNewStart},
       .phase = HudPhase::Recording,
       .note = "会话 #2 · 松开 SW1 完成上屏",
       .recordings_changed = true},
      {.name = "gap beyond 15 at 24 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 24));
             t.send(m.raw_frame(40));
           },
       .file = ".partial.wav",
       .commands = {"start 1", "audio 1", "cancel 1"},
       .last_error = gap24,
       .log = {LogLevel::Error, kept(gap24)},
       .phase = HudPhase::Error,
       .note = kept(gap24),
       .hide_ms = 3000,
       .sequence_errors = 1},
      {.name = "gap beyond 15 at 25 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 25));
             t.send(m.raw_frame(41));
           },
       .file = ".wav",
       .commands = {"start 1", "audio 1", "finish 1"},
       .last_error = gap25,
       .log = {LogLevel::Warn, salvaged(gap25, "0.25")},
       .phase = HudPhase::Transcribing,
       .note = "正在定稿上屏…",
       .recordings_changed = true,
       .sequence_errors = 1,
       .completed = 1},
      {.name = "END with a failure reason at 30 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 30));
             // The announced count is right, so the failure reason alone makes this END a broken
             // one.
             t.send(m.end(30, 2));
           },
       .file = ".wav",
       .commands = {"start 1", "audio 1", "finish 1"},
       .last_error = failed,
       .log = {LogLevel::Warn, salvaged(failed, "0.30")},
       .phase = HudPhase::Transcribing,
       .note = "正在定稿上屏…",
       .recordings_changed = true,
       .sequence_errors = 1,
       .completed = 1},
      {.name = "END with a failure reason at 10 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 10));
             // Same failure as above, but 10 frames are too few to salvage.
             t.send(m.end(10, 2));
           },
       .file = ".partial.wav",
       .commands = {"start 1", "cancel 1"},
       .last_error = failed,
       .log = {LogLevel::Error, kept(failed)},
       .phase = HudPhase::Error,
       .note = kept(failed),
       .hide_ms = 3000,
       .sequence_errors = 1},
      {.name = "END announcing too many frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 30));
             // Announces 20 frames more than were received; the case below announces 18 fewer.
             // Neither direction costs any of the 30 frames in the file.
             t.send(m.end(50));
           },
       .file = ".wav",
       .commands = {"start 1", "audio 1", "finish 1"},
       .last_error = mismatch,
       .log = {LogLevel::Warn, salvaged(mismatch, "0.30")},
       .phase = HudPhase::Transcribing,
       .note = "正在定稿上屏…",
       .recordings_changed = true,
       .sequence_errors = 1,
       .completed = 1},
      {.name = "END announcing too few frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 30));
             t.send(m.end(12));
           },
       .file = ".wav",
       .commands = {"start 1", "audio 1", "finish 1"},
       .last_error = short_end,
       .log = {LogLevel::Warn, salvaged(short_end, "0.30")},
       .phase = HudPhase::Transcribing,
       .note = "正在定稿上屏…",
       .recordings_changed = true,
       .sequence_errors = 1,
       .completed = 1},
      {.name = "LC3 decode error at 30 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 30));
             // Sequence number 30 is the next one expected, so there is no gap. It is the 31st
             // frame to be decoded, the one the decoder is told to fail.
             t.send(m.raw_frame(30));
           },
       .failing_frame = 31,
       .file = ".partial.wav",
       .commands = {"start 1", "audio 1", "cancel 1"},
       .last_error = lc3_error,
       .log = {LogLevel::Error, kept(lc3_error)},
       .phase = HudPhase::Error,
       .note = kept(lc3_error),
       .hide_ms = 3000,
       .lc3_decode_errors = 1},
      {.name = "stall at 24 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             // No END follows, so nothing closes the session until the clock is moved past the
             // stall limit.
             t.send_all(m.frames(0, 24));
           },
       .stall = true,
       .file = ".partial.wav",
       .commands = {"start 1", "audio 1", "cancel 1"},
       .last_error = stalled,
       .log = {LogLevel::Error, kept("1.5 秒无后续数据包")},
       .phase = HudPhase::Error,
       .note = kept("1.5 秒无后续数据包"),
       .hide_ms = 3000,
       .recordings_changed = true,
       .stream_timeouts = 1},
      {.name = "stall at 25 frames",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             t.send(m.start(1));
             t.send_all(m.frames(0, 25));
           },
       .stall = true,
       .file = ".wav",
       .commands = {"start 1", "audio 1", "finish 1"},
       .last_error = stalled,
       .log = {LogLevel::Warn, salvaged("1.5 秒未收到 END 结束标记", "0.25")},
       .phase = HudPhase::Transcribing,
       .note = "正在定稿上屏…",
       .recordings_changed = true,
       .stream_timeouts = 1,
       .completed = 1},
      {.name = "paused engine",
       .run =
           [](Mouse& m, EngineFixture& f) {
             auto& t = static_cast<B&>(f);
             // Set before START, so the whole session is ignored: no file, no commands, no
             // counters. The expected log line is the one from engine start.
             write_state(*t.engine)->audio_paused = true;
             t.send(m.start(1));
             t.send_all(m.frames(0, 30));
             t.send(m.end(30));
           },
       .log = {LogLevel::Info, "Kestrival 客户端核心引擎已启动"},
       .phase = HudPhase::Idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes down the engine of the previous case, as the test framework does this just once per
    // test. On the first pass no engine has been built yet, and it has to cope with that.
    TearDown();
    // A file left by the previous case would defeat the checks that a file, or the folder itself,
    // does not exist.
    std::filesystem::remove_all(recordings_dir());
    auto setup = default_setup();
    if (c.failing_frame) {
      setup.make_decoder =
          [n = *c.failing_frame]() -> Result<std::unique_ptr<FrameDecoder>, lc3::Lc3Error> {
        // Each decoder gets its own countdown, so the failing frame is counted per decoder and not
        // across sessions.
        return std::make_unique<FailingDecoder>(n);
      };
    }
    auto& engine = build(std::move(setup));
    if (c.stall) {
      // Started just for the stall cases, and before the packets are sent, so that it is already
      // waiting when the clock moves.
      ASSERT_TRUE(engine.spawn_watchdog());
      settle(1);
    }
    Mouse mouse;
    c.run(mouse, *this);
    // Must come before the second START, so that the expected samples are those of session 1.
    const Samples recorded = mouse.decoded();
    if (c.name == std::string_view("START over an open session")) send(mouse.start(2));
    std::vector<CoreEvent> events_seen;
    if (c.stall) {
      // Empties the channel first, so a snapshot from before the stall cannot end the loop below
      // too soon.
      events_seen = drain_events();
      // Passes the 1500 ms limit by 100 ms.
      clock.advance(1600ms);
      // The watchdog's close ends with its snapshot.
      for (;;) {
        auto event = events->recv(testkit::real_time_limit());
        ASSERT_TRUE(event);
        events_seen.push_back(std::move(*event));
        if (events_seen.back().value.index() == kSnapshotIndex) break;
      }
    }

    if (c.file) {
      const auto path = recordings_dir() / (stem(1) + *c.file);
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_EQ(read_wav(path), recorded);
      // The other file name must be absent: a recording is either complete or partial, and a
      // salvaged one leaves no partial copy behind.
      EXPECT_FALSE(std::filesystem::exists(
          recordings_dir() / (stem(1) + (*c.file == ".wav" ? ".partial.wav" : ".wav"))));
    } else {
      // Nothing was recorded, so even the folder must not have been created.
      EXPECT_FALSE(std::filesystem::exists(recordings_dir()));
    }
    EXPECT_EQ(kinds(drain_commands()), c.commands);
    const auto snapshot = engine.snapshot();
    EXPECT_EQ(snapshot.last_error, c.last_error);
    const auto& logs = snapshot.logs;
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const LogEntry& e) {
      return e.level == c.log.first && e.message == c.log.second;
    })) << c.log.second;
    EXPECT_EQ(snapshot.hud.phase, c.phase);
    if (!c.note.empty()) {
      EXPECT_EQ(snapshot.hud.note, std::optional<SharedText>(c.note));
    }
    EXPECT_EQ(snapshot.diagnostics.audio.sequence_errors, c.sequence_errors);
    EXPECT_EQ(snapshot.diagnostics.audio.lc3_decode_errors, c.lc3_decode_errors);
    EXPECT_EQ(snapshot.diagnostics.audio.stream_timeouts, c.stream_timeouts);
    EXPECT_EQ(snapshot.completed_sessions, c.completed);
    EXPECT_EQ(snapshot.error_count, c.sequence_errors + c.lc3_decode_errors + c.stream_timeouts);
    // From here to the end of the loop body this list hides the fixture's channel of the same
    // name. `expect_hide` is a method and still uses the channel.
    auto events = drain_events();
    // Events taken during the stall go in front to keep the order of arrival, since the last HUD
    // event is compared with the snapshot below.
    events.insert(events.begin(), std::make_move_iterator(events_seen.begin()),
                  std::make_move_iterator(events_seen.end()));
    EXPECT_EQ(count_of(events, kRecordingsChangedIndex) > 0, c.recordings_changed);
    if (c.phase != HudPhase::Idle) {
      const auto hud = huds(events);
      ASSERT_FALSE(hud.empty());
      // The last HUD sent must match the engine's own state, so a listener that follows events
      // ends up with the same picture.
      EXPECT_EQ(hud.back(), snapshot.hud);
    }
    expect_hide(c.hide_ms, c.stall ? 1 : 0);
  }
}

TEST_F(BrokenStream, FailedStartAfterAnOpenSessionStillEndsTheOldHud) {
  auto setup = default_setup();
  // Shared because the factory is stored in a `std::function`, and a copy of it must go on with
  // the same count.
  auto made = std::make_shared<int>(0);
  setup.make_decoder = [made]() -> Result<std::unique_ptr<FrameDecoder>, lc3::Lc3Error> {
    // The first call sees 0 and builds a real decoder; the second sees 1 and fails, which hits the
    // START of session 2.
    if ((*made)++ > 0) return fail(lc3::Lc3Error{lc3::Lc3Error::Kind::DecoderInit});
    return lc3_frame_decoders()();
  };
  auto& engine = build(std::move(setup));
  Mouse mouse;
  send(mouse.start(1));
  send_all(mouse.frames(0, 8));
  drain_events();
  const Samples recorded = mouse.decoded();
  send(mouse.start(2));
  // Session 2 never reaches the stream worker, but session 1 must still be cancelled there.
  EXPECT_EQ(kinds(drain_commands()), (std::vector<std::string>{"start 1", "cancel 1"}));
  const auto events = drain_events();
  const auto hud = huds(events);
  // Exactly one HUD event: it reports the cut session, and the failed start adds none of its own.
  ASSERT_EQ(hud.size(), 1u);
  EXPECT_EQ(hud[0].phase, HudPhase::Error);
  EXPECT_EQ(hud[0].note, std::optional<SharedText>(kCutByNewStart));
  EXPECT_EQ(count_of(events, kRecordingsChangedIndex), 1u);
  // The two reports differ on purpose of the rule: the HUD tells of session 1, while `last_error`
  // holds the later decoder failure.
  EXPECT_EQ(engine.snapshot().last_error, "failed to initialize liblc3 decoder");
  EXPECT_EQ(read_wav(recordings_dir() / (stem(1) + ".partial.wav")), recorded);
  // With no new recording to replace it, the error HUD still has to go away after 3000 ms.
  expect_hide(3000, 0);
}

TEST_F(BrokenStream, HidesSupersededByANewRecordingOrADismissSendNothing) {
  struct Case {
    const char* name;
    std::function<void(BrokenStream&, Mouse&)> supersede;
    HudPhase phase_after;
  };
  // Two ways to make a pending hide obsolete. The first goes through a real START, the second
  // edits the state directly.
  const Case cases[] = {
      {"a new recording", [](BrokenStream& t, Mouse& m) { t.send(m.start(2)); },
       HudPhase::Recording},
      {"a dismiss",
       [](BrokenStream& t, Mouse&) {
         auto s = write_state(*t.engine);
         // Raising the generation is what disowns the pending hide, which was scheduled under the
         // old number.
         s->hud_generation += 1;
         s->hud.visible = false;
         s->hud.phase = HudPhase::Idle;
       },
       HudPhase::Idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    auto& engine = build();
    Mouse mouse;
    send(mouse.start(1));
    send_all(mouse.frames(0, 5));
    send(mouse.end(5, 1));  // kept partial, a hide in 3000 ms
    // Still 1000 ms before the hide is due, so it is pending when it gets superseded.
    clock.advance(2000ms);
    c.supersede(*this, mouse);
    drain_events();
    // Brings the total to 3500 ms, past the original deadline at 3000. A hide that was not
    // disowned would be sent now.
    clock.advance(1500ms);
    settle();
    EXPECT_TRUE(huds(drain_events()).empty());
    EXPECT_EQ(engine.snapshot().hud.phase, c.phase_after);
  }
}

// The silence is measured from the last packet and not from START. The two pauses add up to 2800
// ms, well over the 1500 ms limit, but each one alone stays below it.
TEST_F(BrokenStream, APauseOf1400msIsNoStall) {
  auto& engine = build();
  ASSERT_TRUE(engine.spawn_watchdog());
  settle(1);
  Mouse mouse;
  send(mouse.start(1));
  send_all(mouse.frames(0, 10));
  clock.advance(1400ms);
  settle(1);
  // Continues with sequence numbers 10 to 19, which makes the 20 frames announced by END, and
  // restarts the measuring of silence.
  send_all(mouse.frames(10, 20));
  clock.advance(1400ms);
  settle(1);
  send(mouse.end(20));
  EXPECT_EQ(read_wav(recordings_dir() / (stem(1) + ".wav")), mouse.decoded());
  const auto snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.diagnostics.audio.stream_timeouts, 0u);
  EXPECT_EQ(snapshot.error_count, 0u);
  EXPECT_EQ(snapshot.completed_sessions, 1u);
}

TEST(WatchdogRules, StallActions) {
  // One hour after the clock's epoch, so subtracting a case's age still leaves a positive time.
  const auto t0 = sync::Clock::time_point(std::chrono::hours(1));
  const auto limit = std::chrono::milliseconds(1500);
  struct Case {
    const char* name;
    std::optional<sync::Clock::duration> since;
    std::uint32_t frames;
    StallAction expected;
  };
  // The limit itself is not yet a stall: 1500 ms gives no action, one nanosecond more does. The
  // frame count then chooses, with 24 closing the recording and 25 salvaging it.
  const Case cases[] = {
      {"no recording", std::nullopt, 30, StallAction::None},
      {"1.4 s", 1400ms, 30, StallAction::None},
      {"exactly 1.5 s", 1500ms, 30, StallAction::None},
      {"just past 1.5 s, 24 frames", 1500ms + 1ns, 24, StallAction::Close},
      {"just past 1.5 s, 25 frames", 1500ms + 1ns, 25, StallAction::Salvage},
      {"1.6 s, no frames", 1600ms, 0, StallAction::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing age becomes a missing time of the last packet, which stands for no recording,
    // whatever the frame count says.
    const auto last = c.since ? std::optional(t0 - *c.since) : std::nullopt;
    EXPECT_EQ(stall_action(last, c.frames, t0, limit), c.expected);
  }
  // The check falls due on multiples of the second argument: 20 and 40 qualify with a period of
  // 20, 19 does not.
  EXPECT_FALSE(is_idle_check_tick(19, 20));
  EXPECT_TRUE(is_idle_check_tick(20, 20));
  EXPECT_TRUE(is_idle_check_tick(40, 20));
}

TEST(HudRules, HideActsOnOutcomesOfTheSameGeneration) {
  struct Case {
    HudPhase phase;
    std::uint64_t current, requested;
    bool hides;
  };
  // Both conditions are needed: the phase must be an outcome, Done or Error, and the generation
  // must still be the requested one. Done with 5 against a requested 4 stays visible because
  // something newer has taken over the HUD.
  const Case cases[] = {
      {HudPhase::Done, 4, 4, true},  {HudPhase::Error, 4, 4, true},
      {HudPhase::Done, 5, 4, false}, {HudPhase::Recording, 4, 4, false},
      {HudPhase::Idle, 4, 4, false}, {HudPhase::Transcribing, 4, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    HudState hud;
    hud.visible = true;
    hud.phase = c.phase;
    hud.mode = HudMode::Macro;
    hud.text = "结果";
    hud.note = SharedText("说明");
    hud.level = 0.5f;
    // Changes `hud` in place and returns the resulting state when it hides; otherwise it returns
    // nothing and `hud` stays visible.
    const auto hidden = apply_hud_hide(hud, c.current, c.requested);
    EXPECT_EQ(hidden.has_value(), c.hides);
    EXPECT_EQ(hud.visible, !c.hides);
    if (hidden) {
      EXPECT_EQ(*hidden, hud);
      EXPECT_EQ(hud.phase, HudPhase::Idle);
      // Hiding resets visibility and phase. Mode, text, note and level keep their values.
      EXPECT_EQ(hud.mode, HudMode::Macro);
      EXPECT_EQ(hud.text, "结果");
      EXPECT_EQ(hud.note, std::optional<SharedText>("说明"));
      EXPECT_EQ(hud.level, 0.5f);
    }
  }
}

}  // namespace
}  // namespace kestrival::core::engine::testing
