/*
 * Checks the engine's shared state from outside: what a snapshot shows and how it is written as
 * JSON, how events reach subscribers, how the locks behave, and what is left after a teardown.
 * Most tests build an engine through the fixture, change its state under the write lock and then
 * compare a snapshot or a thread or task list. Texts are parsed back into a tree and looked up by
 * path, so a test names only the value it is about. The teardown tests depend on order: work is
 * started or queued first, then the engine is torn down, and only then is its last handle dropped.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "engine_fixture.hpp"
#include "engine_lifetime.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::core::engine::testing {
namespace {

// Goes through the written text, so the tests see what a reader of the JSON would. A text that
// does not parse fails the test without stopping it, and a default value is returned.
json::Value snapshot_json(const AppSnapshot& snapshot) {
  auto parsed = json::parse(json::to_text(snapshot));
  EXPECT_TRUE(parsed) << "the snapshot is not JSON";
  return parsed ? std::move(*parsed) : json::Value();
}

// Follows the keys one level at a time and throws with the first key that is missing. The result
// points into `value`, so the tree must outlive it; a temporary tree lasts only to the end of the
// full expression that uses it.
const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* v = &value;
  for (auto key : path) {
    v = v->find(key);
    if (!v) throw std::runtime_error(fmt::format("no key {}", key));
  }
  return *v;
}

// Lists the member names in the order the object holds them, so a comparison also checks the
// order. The value must be an object: the result of get_object is dereferenced without a check.
std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const auto& member : *object.get_object())
    out.push_back(member.key);
  return out;
}

using EngineState = EngineFixture;

// The names of the tasks the engine still lists, in their order.
std::vector<std::string> task_names(const KestrivalEngine& engine) {
  // The lock covers the whole walk, because tasks that end on other threads leave this list. The
  // names are copied out, so the result can be compared after the lock is released.
  std::lock_guard lock(parts(engine).runtime->tasks_mutex);
  std::vector<std::string> names;
  for (const auto& task : parts(engine).runtime->tasks)
    names.push_back(task.name());
  return names;
}

TEST_F(EngineState, FreshEngineReadsAsStarted) {
  auto& engine = build();
  const auto snapshot = engine.snapshot();
  EXPECT_EQ(snapshot.connection_status, ConnectionStatus::Disconnected);
  EXPECT_FALSE(snapshot.device);
  EXPECT_FALSE(snapshot.mouse_status);
  EXPECT_EQ(snapshot.frames, 0u);
  EXPECT_EQ(snapshot.completed_sessions, 0u);
  EXPECT_EQ(snapshot.error_count, 0u);
  EXPECT_EQ(snapshot.hud, HudState{});
  ASSERT_EQ(snapshot.logs.size(), 1u);
  EXPECT_EQ(snapshot.logs[0].level, LogLevel::Info);
  EXPECT_EQ(snapshot.logs[0].message, "Kestrival 客户端核心引擎已启动");
  EXPECT_EQ(snapshot.diagnostics.audio, AudioPipelineDiagnostics{});
  EXPECT_EQ(snapshot.diagnostics.asr, AsrDiagnostics{});
  with_state([](EngineInner& s) {
    EXPECT_TRUE(s.transcript_cache.empty());
    EXPECT_EQ(s.hud_generation, 0u);
    EXPECT_EQ(s.waveform_history.values(), Waveform{});
    // The first fresh snapshot must probe.
    EXPECT_GE(s.now() - s.last_probe_at, std::chrono::seconds(60));
  });

  const auto json = snapshot_json(snapshot);
  // The engine's own text function and the generic writer must give the same bytes for one
  // snapshot.
  EXPECT_EQ(to_json_text(snapshot), json::to_text(snapshot));
  std::string view;
  json::Writer view_writer(view);
  // The HUD view is an array of two: the HUD state, then the theme's word. The expected text is
  // built from the HUD's own JSON, so only the wrapping is tested here.
  write_hud_view(view_writer, snapshot.hud, config::ThemeMode::Dark);
  EXPECT_EQ(view, "[" + json::to_text(snapshot.hud) + ",\"dark\"]");
  // The vectors are compared element by element, so a field that is added, removed or moved in the
  // snapshot fails here and has to be entered in its place.
  EXPECT_EQ(keys(json),
            (std::vector<std::string>{
                "connection_status", "active_transport", "device", "mouse_status", "frames",
                "recording_seconds", "completed_sessions", "error_count", "last_error", "hud",
                "config", "config_set_aside", "model_status", "permissions", "ime_status", "logs", "diagnostics"}));
  EXPECT_EQ(keys(at(json, {"diagnostics"})),
            (std::vector<std::string>{"env", "audio", "asr", "transport"}));
  EXPECT_EQ(*at(json, {"active_transport"}).get_string(), "none");
  EXPECT_TRUE(at(json, {"device"}).is_null());
  EXPECT_TRUE(at(json, {"diagnostics", "audio", "last_packet_age_ms"}).is_null());
  EXPECT_TRUE(at(json, {"diagnostics", "transport", "last_status_age_ms"}).is_null());
  EXPECT_EQ(*at(json, {"diagnostics", "env", "os"}).get_string(), "macos");
  EXPECT_EQ(*at(json, {"diagnostics", "env", "app_version"}).get_string(), "0.1.0");
  EXPECT_EQ(*at(json, {"diagnostics", "env", "config_path"}).get_string(),
            (dir / "config" / "config.json").string());
  EXPECT_EQ(*at(json, {"diagnostics", "transport", "smp_char_uuid"}).get_string(),
            "da2e7828-fbce-4e01-ae9e-261174997c48");
  EXPECT_EQ(*at(json, {"diagnostics", "transport", "audio_info_uuid"}).get_string(),
            "7a6f0003-8e21-4a31-9b55-766f6c736500");
  // The text has no spaces, whole floats keep their \".0\", and an unset note is written as null,
  // not left out. The waveform has 48 entries even when nothing was recorded.
  EXPECT_EQ(json::to_text(snapshot.hud),
            "{\"visible\":false,\"mode\":\"voice\",\"phase\":\"idle\",\"seconds\":0.0,"
            "\"level\":0.0,\"db\":-96.0,\"waveform\":[" +
                fmt::format("{}", fmt::join(std::vector<std::string>(48, "0.0"), ",")) +
                "],\"text\":\"\",\"note\":null}");
}

// One state, its snapshot's value at a JSON path, as text.
struct SnapshotCase {
  // `expected` is JSON text, so a string value carries its own quotes, as in \"ble\" with the
  // quotes included. `path` only views its keys: the array behind it lives as long as the table it
  // was written in, so a copied case must not outlive that table.
  const char* name;
  std::function<void(EngineInner&)> change;
  std::initializer_list<std::string_view> path;
  std::string expected;
};

TEST_F(EngineState, SnapshotValues) {
  // The cases that need a device capture this by reference, so it is declared before the table and
  // outlives it.
  const transport::ConnectedDeviceInfo mouse{"Kestrival Mouse",
                                             "0f4e4b3c-8a29-4c57-9d0e-3a0b1f2e5d6c",
                                             transport::ActiveTransport::Ble, true};
  // The numbers sit where a wrong conversion shows. -20.25 lies exactly between two tenths and
  // must become -20.3, where rounding to even would give -20.2. 250 frames make 2.5 s, so a frame
  // counts as 10 ms. An age of 1999 microseconds reads as 1 ms, because it is cut and not rounded.
  const SnapshotCase cases[] = {
      {"db at the floor", [](EngineInner&) {}, {"diagnostics", "audio", "last_db"}, "-96.0"},
      {"rms to four decimals",
       [](EngineInner& s) { s.last_rms = 0.123456f; },
       {"diagnostics", "audio", "last_rms"},
       "0.1235"},
      {"db to one decimal",
       [](EngineInner& s) { s.last_db = -23.45678f; },
       {"diagnostics", "audio", "last_db"},
       "-23.5"},
      {"peak halves away from zero",
       [](EngineInner& s) { s.peak_db = -20.25f; },
       {"diagnostics", "audio", "peak_db"},
       "-20.3"},
      {"250 frames are 2.5 s",
       [](EngineInner& s) { s.frames = 250; },
       {"recording_seconds"},
       "2.5"},
      {"frames shown while idle",
       [](EngineInner& s) { s.frames = 250; },
       {"diagnostics", "audio", "current_frames"},
       "250"},
      {"no session while idle",
       [](EngineInner& s) { s.frames = 250; },
       {"diagnostics", "audio", "current_session_id"},
       "null"},
      {"no trigger while idle",
       [](EngineInner&) {},
       {"diagnostics", "audio", "current_trigger"},
       "null"},
      {"connected device's transport",
       [&](EngineInner& s) { s.device = mouse; },
       {"active_transport"},
       "\"ble\""},
      {"connected device",
       [&](EngineInner& s) { s.device = mouse; },
       {"device", "address"},
       "\"0f4e4b3c-8a29-4c57-9d0e-3a0b1f2e5d6c\""},
      {"ota shown from the pause",
       [](EngineInner& s) { s.audio_paused_for_ota = true; },
       {"diagnostics", "transport", "ota_running"},
       "true"},
      {"partial text copied",
       [](EngineInner& s) { s.asr_diagnostics.last_partial_text = "你好"; },
       {"diagnostics", "asr", "last_partial_text"},
       "\"你好\""},
      {"status age in whole ms",
       [](EngineInner& s) { s.last_status_at = s.now() - std::chrono::microseconds(1999); },
       {"diagnostics", "transport", "last_status_age_ms"},
       "1"},
  };
  auto& engine = build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_state([&](EngineInner& s) {
      // Each case starts from a new state, so the frames or the device set by one case cannot show
      // in the next. The new state is complete before it is assigned, so its arguments can still
      // be read from the old one.
      s = EngineInner(s.env(), s.config, s.model_status, s.permissions);
      c.change(s);
    });
    // The snapshot is taken after with_state has returned, not inside its callback, since taking
    // one needs the state's lock too. The parsed tree is a temporary that lives until the
    // comparison is done.
    EXPECT_EQ(json::to_string(at(snapshot_json(engine.snapshot()), c.path)), c.expected);
  }
}

// The words of ConnectionStatus, HudMode, HudPhase and LogLevel in the front-end's types.
TEST(EngineRecords, EnumsWriteTheFrontEndsWords) {
  const std::pair<ConnectionStatus, std::string_view> statuses[] = {
      {ConnectionStatus::Disconnected, "disconnected"},
      {ConnectionStatus::Connecting, "connecting"},
      {ConnectionStatus::Connected, "connected"},
      {ConnectionStatus::Recording, "recording"},
      {ConnectionStatus::Ota, "ota"},
      {ConnectionStatus::Checking, "checking"},
  };
  const std::pair<HudMode, std::string_view> modes[] = {
      {HudMode::Voice, "voice"}, {HudMode::Macro, "macro"}, {HudMode::Wechat, "wechat"}};
  const std::pair<HudPhase, std::string_view> phases[] = {
      {HudPhase::Idle, "idle"},
      {HudPhase::Recording, "recording"},
      {HudPhase::Transcribing, "transcribing"},
      {HudPhase::Done, "done"},
      {HudPhase::Error, "error"},
  };
  const std::pair<LogLevel, std::string_view> levels[] = {
      {LogLevel::Info, "info"},
      {LogLevel::Warn, "warn"},
      {LogLevel::Error, "error"},
      {LogLevel::Success, "success"},
  };
  // Takes the table by reference to keep its array type, so one lambda serves tables of different
  // lengths. For each value the bare word and the JSON text, which is the word in quotes, must
  // agree.
  const auto check = [](const auto& table) {
    for (const auto& [value, word] : table) {
      SCOPED_TRACE(word);
      EXPECT_EQ(json_name(value), word);
      EXPECT_EQ(json::to_text(value), fmt::format("\"{}\"", word));
    }
  };
  check(statuses);
  check(modes);
  check(phases);
  check(levels);

  // Neither value is the default, which is written as \"voice\" and \"idle\", so a writer that
  // ignored the fields would be noticed.
  HudState hud;
  hud.mode = HudMode::Wechat;
  hud.phase = HudPhase::Transcribing;
  EXPECT_TRUE(json::to_text(hud).starts_with(
      R"({"visible":false,"mode":"wechat","phase":"transcribing","seconds":0.0,)"));
  EXPECT_EQ(json::to_text(LogEntry{"12:00:00.000", LogLevel::Success, "好"}),
            R"({"time":"12:00:00.000","level":"success","message":"好"})");
}

// What `get_hud_view` answers as text reads back as the same tree: escaped texts, and
// single-precision levels as the digits they were written with, not as doubles.
TEST(EngineRecords, TheHudViewTextReadsBackAsItsTree) {
  // 0.1f and -20.3f have no exact binary form. Widened to double before printing, 0.1f would come
  // out as 0.10000000149011612 and not as 0.1.
  HudState hud;
  hud.visible = true;
  hud.phase = HudPhase::Recording;
  hud.seconds = 1.25;
  hud.level = 0.1f;
  hud.db = -20.3f;
  // Sevenths give long fractions: the second entry is 1/7, which needs the digits 0.14285715 to
  // read back as the same float.
  for (std::size_t i = 0; i < hud.waveform.size(); ++i)
    hud.waveform[i] = static_cast<float>(i) / 7.0f;
  // The quotes inside the text must be escaped when written, and escaped again in the same way
  // when the tree is printed.
  hud.text = SharedText("你好 \"世界\"");
  hud.note = SharedText("注意");
  std::string text;
  json::Writer w(text);
  write_hud_view(w, hud, config::ThemeMode::Light);
  // Prints the tree made from the text and expects the text itself, so a lost digit or a different
  // escape on either way fails.
  EXPECT_EQ(text, json::to_string(json::value_from_written(text)));
  EXPECT_NE(text.find(R"("level":0.1,"db":-20.3,"waveform":[0.0,0.14285715,)"), std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"light"])")) << text;
}

TEST_F(EngineState, PathsThatAreNotUtf8AreShownTheLossyWayInBothCopies) {
  auto setup = default_setup();
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. Each is shown as one U+FFFD, while the
  // rest of the path stays as it was.
  setup.config.recordings_dir = dir / "rec\xff";
  setup.config_path = dir / "conf\xfe" / "config.json";
  auto& engine = build(std::move(setup));
  const auto json = snapshot_json(engine.snapshot());
  const std::string shown_dir = (dir / "rec\uFFFD").string();
  EXPECT_EQ(*at(json, {"config", "recordings_dir"}).get_string(), shown_dir);
  EXPECT_EQ(*at(json, {"diagnostics", "env", "recordings_dir"}).get_string(), shown_dir);
  EXPECT_EQ(*at(json, {"diagnostics", "env", "config_path"}).get_string(),
            (dir / "conf\uFFFD" / "config.json").string());
}

TEST_F(EngineState, SnapshotShowsTheOpenSession) {
  auto& engine = build();
  // The session number 0x2a appears as decimal 42 in the diagnostics and as the raw byte 2A in the
  // packet's hex text.
  feed(testkit::audio_start_packet(0x2a, 1));
  // The test moves the clock itself, so the packet's age is exactly 250 ms and can be compared for
  // equality.
  clock.advance(250ms);
  const auto json = snapshot_json(engine.snapshot());
  EXPECT_EQ(json::to_string(at(json, {"diagnostics", "audio", "current_session_id"})), "42");
  EXPECT_EQ(*at(json, {"diagnostics", "audio", "current_trigger"}).get_string(), "SW2 (Macro)");
  EXPECT_EQ(at(json, {"diagnostics", "audio", "last_packet_age_ms"}).get_u64(), 250u);
  EXPECT_EQ(*at(json, {"diagnostics", "audio", "last_packet_hex"}).get_string(),
            "01 01 2A 00 00 00 00 00 01 01 80 3E 10 27 28 00");
}

TEST_F(EngineState, LogKeepsTheNewest500) {
  auto& engine = build();
  // Together with the start line this makes 501 entries, one more than the log keeps, so exactly
  // one has to go and it must be the oldest.
  with_state([](EngineInner& s) {
    for (int i = 1; i <= 500; ++i)
      s.push_log(LogLevel::Warn, fmt::format("line {}", i));
  });
  const auto logs = engine.snapshot().logs;
  ASSERT_EQ(logs.size(), 500u);
  EXPECT_EQ(logs.front().message, "line 1");  // the start line was the oldest of 501
  EXPECT_EQ(logs.back().message, "line 500");
  EXPECT_EQ(logs.back().level, LogLevel::Warn);
  EXPECT_EQ(logs.back().time, time::local_clock_millis(wall_time()));
  with_state([](EngineInner& s) {
    // The log is emptied and written to under one lock, so no snapshot can show it with no line at
    // all.
    s.logs.clear();
    s.push_log(LogLevel::Info, "运行日志已清空");
  });
  ASSERT_EQ(engine.snapshot().logs.size(), 1u);
}

// One entry keeps a few KiB: a longer text is cut between characters and ends with "…".
TEST(BoundedNote, CutsLongTextsBetweenCharacters) {
  const std::string fits(kNoteBytes, 'a');
  const std::string han = "错";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::string expect;
  };
  // The ending \"…\" takes three bytes in UTF-8 and counts towards the limit. A text one byte too
  // long therefore loses four bytes, and the result is exactly as long as the limit.
  const Case cases[] = {
      {"exactly the limit", fits, fits},
      {"one byte over", fits + "b", std::string(kNoteBytes - 3, 'a') + "…"},
      // 4093 bytes are kept in 1364 whole characters (4092 bytes): the next one would be cut.
      {"three-byte characters",
       [&] {
         // 2000 characters of three bytes are 6000 bytes, well over the limit.
         std::string t;
         for (int i = 0; i < 2000; ++i)
           t += han;
         return t;
       }(),
       [&] {
         // 1364 characters are 4092 bytes, and with the ending 4095. One byte of the limit stays
         // unused, because a character is not split to fill it.
         std::string t;
         for (int i = 0; i < 1364; ++i)
           t += han;
         return t + "…";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = bounded_note(c.text);
    EXPECT_EQ(got, c.expect);
    EXPECT_LE(got.size(), kNoteBytes);
  }
}

TEST_F(EngineState, ALogEntryKeepsAtMostTheNoteLimit) {
  auto& engine = build();
  // The cut belongs to push_log, so a caller may pass a text of any length; here ten million bytes
  // leave an entry of kNoteBytes.
  with_state([](EngineInner& s) { s.push_log(LogLevel::Error, std::string(10'000'000, 'x')); });
  EXPECT_EQ(engine.snapshot().logs.back().message, std::string(kNoteBytes - 3, 'x') + "…");
}

TEST_F(EngineState, SubscribersSeeOnlyLaterEventsAndLaggardsSkipAhead) {
  auto& engine = build();
  // This event goes out before `late` subscribes, so the new receiver must start out empty.
  engine.emit_snapshot();
  auto late = engine.subscribe();
  EXPECT_EQ(late.try_recv().error().kind, sync::BroadcastError::Kind::Empty);

  // The events are numbered from 0 in `seconds`, so the number of the first one kept equals the
  // count of those lost. With room for 100, for instance, 200 would be missed and the next event
  // would carry 200. The test needs a kEventCapacity below 300.
  for (int i = 0; i < 300; ++i) {
    HudState hud;
    hud.seconds = i;
    engine.send_event(CoreEvent::Hud{hud});
  }
  // The loss is reported once, as an error with the count. That call also moves the receiver on,
  // so the next one returns the oldest event still kept.
  auto first = late.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, sync::BroadcastError::Kind::Lagged);
  EXPECT_EQ(first.error().missed, 300u - kEventCapacity);
  auto next = late.try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<CoreEvent::Hud>(next->value).hud.seconds, 300.0 - kEventCapacity);
}

// Threads that each change the state and emit at once: every subscriber sees the snapshots in
// the order of the changes, so the last one it gets is the state as it stands.
TEST_F(EngineState, SnapshotsEmittedAtOnceArriveInTheOrderOfTheirChanges) {
  auto& engine = build();
  auto seen = engine.subscribe();
  constexpr int kThreads = 4;
  constexpr int kChanges = 500;
  std::atomic<bool> done{false};
  // Only the reader thread writes this, and the test looks at it after joining that thread, so it
  // needs no lock.
  std::vector<std::uint64_t> attempts;
  std::thread reader([&] {
    for (;;) {
      auto event = seen.try_recv();
      if (event) {
        // Other events are passed over, and so is a lag error: the loop goes on with the next
        // event, so the list may have gaps but must stay in order.
        if (auto* snap = std::get_if<CoreEvent::Snapshot>(&event->value))
          attempts.push_back(snap->snapshot->diagnostics.transport.connect_attempts);
      } else if (event.error().kind == sync::BroadcastError::Kind::Empty) {
        if (done) return;
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kChanges; ++i) {
        // The write guard is a temporary that ends with this statement. It must be gone before
        // emit_snapshot on the next line, which takes the state's lock itself.
        write_state(engine)->connect_attempts += 1;
        engine.emit_snapshot();
      }
    });
  }
  for (auto& writer : writers)
    writer.join();
  done = true;
  reader.join();
  ASSERT_FALSE(attempts.empty());
  // Equal neighbours are allowed: two threads may both add one before either emits, and then two
  // snapshots show the same count.
  EXPECT_TRUE(std::is_sorted(attempts.begin(), attempts.end()));
  // 4 threads with 500 changes each make 2000. Whichever emit comes last follows all the changes,
  // so its snapshot must carry the full count.
  EXPECT_EQ(attempts.back(), std::uint64_t{kThreads * kChanges});
}

TEST_F(EngineState, SendingWithoutReceiversChangesNothing) {
  auto& engine = build();
  // Drops the fixture's own receiver, so the sends below reach nobody. An engine that logged this
  // as a failure would show an extra line in the comparison at the end.
  events.reset();
  const auto before = engine.snapshot();
  engine.emit_snapshot();
  engine.send_event(CoreEvent::RecordingsChanged{});
  EXPECT_EQ(engine.snapshot().logs, before.logs);
}

TEST_F(EngineState, ClonesShareOneState) {
  auto& engine = build();
  {
    // The change is made through one of the copies and read after all of them are destroyed, so
    // the state must belong to the handles together and not to the one that wrote it.
    std::vector<KestrivalEngine> clones(100, engine);
    write_state(clones[42])->connect_attempts = 7;
  }
  EXPECT_EQ(read_state(engine)->connect_attempts, 7u);
  EXPECT_EQ(engine.snapshot().diagnostics.transport.connect_attempts, 7u);
}

TEST_F(EngineState, TryLockedOperationsAreRefusedAtOnceOthersWait) {
  auto& engine = build();
  // These locks guard operations that are refused while another of their kind runs. The guard
  // lives for one pass of the loop, so each lock is free again before the next is tried.
  for (auto* lock : {parts(engine).ota_lock.get(), parts(engine).firmware_update_lock.get(),
                     parts(engine).model_download_lock.get()}) {
    auto held = lock->try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(lock->try_lock());
  }
  for (auto* lock : {parts(engine).config_lock.get(), parts(engine).connection_lock.get()}) {
    auto held = lock->try_lock();
    ASSERT_TRUE(held);
    // The task reports only whether it got the lock. Its guard is a temporary, so the lock is
    // released as soon as the task returns.
    auto waiter = testkit::run_in_task(
        engine.context(), [lock](const sync::Context& ctx) { return lock->lock(ctx).has_value(); });
    settle(1);  // the second change waits
    // The guard has to go before the wait below, or the waiter could not get the lock and the
    // receive would run into its time limit.
    held.reset();
    auto got = waiter.recv(testkit::real_time_limit());
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
  }
}

TEST_F(EngineState, SnapshotUnderTheWriteLockIsCaught) {
  // In this style the child process starts the test binary anew and runs this test up to the
  // statement, instead of going on from a fork of a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The engine is built inside the statement, so only the child has one. The guard is still held
  // when the snapshot is emitted, and this must end the process, not leave it waiting for its own
  // lock.
  EXPECT_DEATH(
      {
        auto& engine = build();
        auto held = write_state(engine);
        engine.emit_snapshot();
      },
      "");
}

TEST_F(EngineState, EnginesSideBySideShareNothing) {
  auto& first = build();
  auto second_setup = default_setup();
  // Both engines would otherwise use the same socket path from the default setup.
  second_setup.ime_socket.path = dir / "ime2" / "ime.sock";
  auto other = KestrivalEngine::assemble(std::move(second_setup)).engine;
  write_state(first)->error_count = 3;
  EXPECT_EQ(read_state(other)->error_count, 0u);
  // The fixture knows only the engine made by build(), so this one has to be torn down by the
  // test.
  teardown(other);
}

// Teardown returns only once every thread the engine ran has ended: the fixture's clock, pool
// and input sources die right after it. Two engines in a row, hides pending at each teardown.
TEST_F(EngineState, TasksThatEndReleaseTheirHandlesAndRunningOnesStayListed) {
  auto& engine = build();
  const auto listed = [&] { return task_names(engine); };
  // The test keeps the sending end and never sends, so the task's receive can end only through its
  // context for as long as this scope lasts.
  auto [hold_tx, hold_rx] = sync::mpsc::channel<int>();
  ASSERT_TRUE(
      engine.spawn_task("lasting", [rx = std::move(hold_rx)](const sync::Context& ctx) mutable {
        while (rx.recv(ctx)) {
        }
      }));
  // One-shot tasks as every model warm-up starts one: each ends after one snapshot.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(
        engine.spawn_task("one-shot", [engine](const sync::Context&) { engine.emit_snapshot(); }));
  // The one-shot tasks end on their own threads, so the list shrinks over time and has to be
  // polled. The lasting task must be left, which shows that only ended tasks are removed.
  EXPECT_TRUE(testkit::eventually([&] { return listed() == std::vector<std::string>{"lasting"}; },
                                  std::chrono::seconds(10)))
      << fmt::format("{}", fmt::join(listed(), ", "));
  teardown(engine);  // joins the lasting one
  EXPECT_TRUE(listed().empty());
}

// A task whose wait is cancelled ends as one whose body returns: its handle leaves the list at
// once, so nothing is left joinable for a teardown that the application's exit never runs.
TEST_F(EngineState, ATaskEndedByItsAbortReleasesItsHandleToo) {
  auto& engine = build();
  const auto listed = [&] { return task_names(engine); };
  auto [hold_tx, hold_rx] = sync::mpsc::channel<int>();
  auto aborted = engine.spawn_controlled_task(
      "aborted", [rx = std::move(hold_rx)](const sync::Context& ctx) mutable {
        while (rx.recv(ctx)) {
        }
      });
  ASSERT_TRUE(aborted && *aborted);
  (*aborted)->abort();
  // The list is checked right after this wait and without polling, so a task must have left the
  // list before it counts as finished.
  ASSERT_TRUE((*aborted)->wait_finished(sync::Context(sync::system_clock())));
  EXPECT_TRUE(listed().empty()) << fmt::format("{}", fmt::join(listed(), ", "));
}

TEST_F(EngineState, TeardownEndsEverythingTheEngineRuns) {
  const auto before = sync::live_threads();  // the fixture's own pool and main thread
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Each round clears away what an earlier one left before building again. In the first round
    // there is no engine yet, so the fixture's TearDown has to cope with that and with being
    // called several times.
    TearDown();
    auto& engine = build();
    ASSERT_TRUE(engine.spawn_watchdog());
    ASSERT_TRUE(engine.spawn_task("engine-test-task", [](const sync::Context& ctx) {
      sync::Ticker ticker(1s);
      for (;;)
        (void)ticker.tick(ctx);
    }));
    // The hide is due in a minute and is still pending at the teardown, which must end its wait
    // and not sit it out.
    engine.schedule_hud_hide(0, std::chrono::minutes(1));
    settle(2);
    teardown(engine);
    // Compared at once and without polling: a thread still on its way out when teardown returns
    // would fail this.
    EXPECT_EQ(sync::live_threads(), before)
        << fmt::format("{}", fmt::join(sync::live_threads(), ", "));
    engine.schedule_hud_hide(0, 1ms);  // after teardown: nothing starts
    // Starting the watchdog after the teardown still reports success, although no thread appears
    // in the comparison that follows.
    EXPECT_TRUE(engine.spawn_watchdog());
    EXPECT_EQ(sync::live_threads(), before);
    EXPECT_EQ(engine.snapshot().connection_status, ConnectionStatus::Disconnected);
  }
}

// Holds both workers of the fixture's pool until open() or the end of its scope: a job spawned
// meanwhile waits in the queue.
class HeldWorkers {
 public:
  // Returns once both jobs have counted themselves in, so neither worker is free and the next job
  // spawned has to queue.
  explicit HeldWorkers(sync::BlockingPool& pool) {
    for (int worker = 0; worker < 2; ++worker) {
      (void)pool.spawn_blocking([gate = gate_, this] {
        ++holding_;
        // Past this wait a job uses only its own copy of the gate. That lets this object be
        // destroyed right after open(), while the workers are still waking up.
        gate.wait();
      });
    }
    EXPECT_TRUE(testkit::eventually([&] { return holding_ == 2; }));
  }
  // Opens the gate also when an assertion leaves the test early; otherwise the two workers would
  // wait for good.
  ~HeldWorkers() { open(); }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  void open() {
    // A promise can be set only once and throws the second time, so the flag lets the destructor
    // follow an explicit open(). It is a plain bool, so open() belongs to the test's thread alone.
    if (!opened_) open_.set_value();
    opened_ = true;
  }

 private:
  // Must be declared before gate_, whose initializer takes the future from it; members are
  // initialized in the order of their declaration.
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool opened_ = false;
  // Atomic because both workers add to it while the test's thread polls it.
  std::atomic<int> holding_{0};
};

// Whether the bridge's first refresh has ended: from then on, only the engine's resting threads
// wait on the clock.
bool bridge_refreshed() {
  return testkit::eventually([] {
    const auto live = sync::live_threads();
    return std::find(live.begin(), live.end(), "ime-refresh") == live.end();
  });
}

// A caller stopped by the teardown leaves its job on the pool, where it may wait for a worker
// until after the engine is gone: the job keeps what it uses of the engine's setup. Each case
// queues its job behind held workers, so it runs only after the engine's last handle went.
// The input-method bridge's restore of the saved input source keeps the input sources.
TEST_F(EngineState, AnInputSourceJobLeftOnThePoolKeepsTheSourcesPastTheEngine) {
  const auto abc =
      input_sources_port.add_source({{}, "com.apple.keylayout.ABC", true, std::nullopt});
  (void)input_sources_port.add_source(
      {{}, std::string(input::ime::ime_input_source_id), true, std::nullopt});
  input_sources_port.set_current(abc);
  auto setup = default_setup();
  auto sources = std::make_shared<const input::ime::ImeInputSources>(input_sources_port,
                                                                     main_thread.main().poster());
  // Watches the sources without keeping them alive. The shared pointer is moved into the setup on
  // the next line, so the test itself holds none and expiry depends on the engine and its job
  // alone.
  const std::weak_ptr<const input::ime::ImeInputSources> kept = sources;
  setup.ime_sources = std::move(sources);
  setup.ime_timings.session_start = 0ms;  // no input method answers
  auto& engine = build(std::move(setup));
  ASSERT_TRUE(bridge_refreshed());
  ASSERT_TRUE(parts(engine).ime.begin_session(engine.context(), 7));  // saves ABC to select again

  // The workers are held only after the refresh and the start of the session, so those ran on a
  // free pool and the restore is what finds no worker.
  HeldWorkers held(*pool);
  auto cancelled = testkit::run_in_task(engine.context(), [&](const sync::Context& ctx) {
    parts(engine).ime.cancel_and_restore(ctx, 7);
    return true;
  });
  settle(1);  // the restore waits on its job
  teardown(engine);
  // The task would send true if the restore returned. No value arriving means the teardown ended
  // the wait while the job was still in the queue.
  EXPECT_FALSE(cancelled.recv(testkit::real_time_limit())) << "stopped while its job waits";
  // The qualified name is needed because the local reference `engine` hides the fixture's member.
  // From here on that reference must not be used.
  EngineFixture::engine.reset();  // the last handle: the runtime goes with it
  EXPECT_FALSE(kept.expired()) << "the queued job holds the sources";

  held.open();
  // The job gives up the sources on a pool thread some time after the gate opens, so this is
  // polled.
  EXPECT_TRUE(testkit::eventually([&] { return kept.expired(); }));
}

// A macro's steps keep the launcher's settings and the accessibility prompt's throttle.
TEST_F(EngineState, AMacroJobLeftOnThePoolKeepsItsLauncherAndThrottlePastTheEngine) {
  auto setup = default_setup();
  // Both weak pointers are taken before the setup is moved into the engine, which leaves the test
  // without a strong one of its own.
  const std::weak_ptr<const input::LauncherConfig> launcher = setup.ports.launcher;
  const std::weak_ptr<input::AccessibilityPromptThrottle> throttle = setup.ports.prompt_throttle;
  auto& engine = build(std::move(setup));
  ASSERT_TRUE(bridge_refreshed());

  HeldWorkers held(*pool);
  auto ran = testkit::run_in_task(engine.context(), [&](const sync::Context& ctx) {
    return run_macro_steps_with_permission_prompt(
               engine, ctx, {input::MacroStep::KeyCombo{{input::KeyModifier::Cmd}, "c"}})
        .has_value();
  });
  settle(1);  // the steps wait on their job
  teardown(engine);
  // No value means the macro call never returned to its caller, so its job is still queued when
  // the engine goes.
  EXPECT_FALSE(ran.recv(testkit::real_time_limit())) << "stopped while its job waits";
  EngineFixture::engine.reset();
  EXPECT_FALSE(launcher.expired()) << "the queued job holds the launcher's settings";
  EXPECT_FALSE(throttle.expired()) << "the queued job holds the throttle";

  held.open();
  // Both must expire once the job has run, so nothing else on the pool may hold on to them.
  EXPECT_TRUE(testkit::eventually([&] { return launcher.expired() && throttle.expired(); }));
}

}  // namespace
}  // namespace kestrival::core::engine::testing
