// The watchdog's idle unload of the recognition worker, with a stand-in worker process.
#include <gtest/gtest.h>

#include "engine_mouse.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/fake_worker.hpp"

namespace kestrival::core::engine::testing {
namespace {

// Compared with the whole log message, so a change to the engine's wording must be repeated here
// or the count stays at zero.
const std::string kUnloaded = "离线识别进程空闲超时，已自动释放内存";

json::Value request(int session) {
  return json::parse(fmt::format(R"({{"cmd":"stream_start","session":{}}})", session)).value();
}

class Watchdog : public EngineFixture {
 public:
  void SetUpWorker(const testkit::FakeWorker& fake, std::uint64_t idle_secs) {
    std::filesystem::create_directories(dir / "model");
    std::ofstream(dir / "model" / "model.int8.onnx") << "onnx";
    std::ofstream(dir / "model" / "tokens.txt") << "tokens";
    auto setup = default_setup();
    setup.config.asr.provider = asr::AsrProvider::LocalSenseVoice;
    setup.config.asr.model_dir = dir / "model";
    setup.config.asr.worker_python = fake.program();
    setup.config.asr.idle_unload_secs = idle_secs;
    // Copied before build() takes setup by move; the tests send their requests with this same
    // configuration.
    settings = setup.config.asr;
    build(std::move(setup));
  }
  std::size_t unload_lines() {
    const auto logs = engine->snapshot().logs;
    return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [](const LogEntry& e) {
      return e.level == LogLevel::Info && e.message == kUnloaded;
    }));
  }
  asr::AsrConfig settings;
};

TEST_F(Watchdog, UnloadsAnIdleWorkerOnceAtItsTenSecondCheck) {
  // With 60 the worker is unloaded once its idle time has passed; with 0 the same wait unloads
  // nothing.
  for (std::uint64_t idle_secs : {0, 60}) {
    SCOPED_TRACE(idle_secs);
    // Drops the engine left by the fixture or the previous pass, since SetUpWorker builds a new
    // one.
    TearDown();
    testkit::FakeWorker fake({R"({"ok": true})"});
    SetUpWorker(fake, idle_secs);
    ASSERT_TRUE(parts(*engine).asr->send_worker_req(engine->context(), settings, request(1)));
    ASSERT_TRUE(engine->spawn_watchdog());
    settle(1);
    // Empties the queue so that the snapshot count below covers the 65 s advance alone.
    drain_events();
    clock.advance(65s);
    settle(1);
    const auto events = drain_events();
    EXPECT_EQ(unload_lines(), idle_secs == 0 ? 0u : 1u);
    EXPECT_EQ(count_of(events, kSnapshotIndex), idle_secs == 0 ? 0u : 1u);
    clock.advance(20s);  // no worker any more, or never one to unload
    settle(1);
    EXPECT_EQ(unload_lines(), idle_secs == 0 ? 0u : 1u);
  }
}

TEST_F(Watchdog, ABusyWorkerNeverHoldsTheWatchdogUp) {
  testkit::FakeWorker fake({R"({"ok": true})", testkit::FakeWorker::kHang});
  SetUpWorker(fake, 1);
  ASSERT_TRUE(parts(*engine).asr->send_worker_req(engine->context(), settings, request(1)));
  // The second request meets kHang, so it runs in a task of its own and leaves the test thread
  // free to move the clock.
  auto hung = testkit::run_in_task(engine->context(), [this](const sync::Context& ctx) {
    return parts(*engine).asr->send_worker_req(ctx, settings, request(2)).has_value();
  });
  ASSERT_TRUE(testkit::eventually([&] { return fake.log().size() == 3; }));  // start, 2 requests
  ASSERT_TRUE(engine->spawn_watchdog());
  clock.advance(9600ms);  // the 20th tick's idle check finds the worker in use

  // A stream that gets frames but no release has to be closed by a timeout, which shows that the
  // watchdog still ticks beside the hung request.
  Mouse mouse;
  feed(mouse.start(1));
  for (const auto& packet : mouse.frames(0, 24))
    feed(packet);
  drain_events();
  clock.advance(1600ms);
  std::optional<HudState> closed;
  // Other events are skipped and the first HUD event ends the loop. The queue was drained before
  // the advance, so that event has to be the timeout's error.
  while (!closed) {
    auto event = events->recv(testkit::real_time_limit());
    ASSERT_TRUE(event) << "the watchdog no longer ticks";
    if (const auto* hud = std::get_if<CoreEvent::Hud>(&event->value)) closed = hud->hud;
  }
  EXPECT_EQ(closed->phase, HudPhase::Error);
  // The idle limit is 1 s and the clock has moved 11.2 s, yet a worker in use is not unloaded.
  EXPECT_EQ(unload_lines(), 0u);
  EXPECT_EQ(read_state(*engine)->stream_timeouts, 1u);
}

}  // namespace
}  // namespace kestrival::core::engine::testing
