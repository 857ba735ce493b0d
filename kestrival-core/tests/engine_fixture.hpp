// An engine for tests: assembled over fakes on a ManualClock, with its recordings in a
// temporary folder, no tasks started unless a test starts them, and everything it ran ended
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_lifetime.hpp"
#include "engine_state_seam.hpp"
#include "kestrival/base/sync.hpp"
#include "kestrival/core/engine.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::core::engine::testing {

using namespace std::chrono_literals;

// Threads of an assembled engine that wait on its clock while nothing happens: the
// input-method bridge's server and the HUD timer thread.
inline constexpr std::size_t kRestingWaiters = 2;

// A base to list before EngineFixture in a fixture that needs a temporary home: it comes first and
// goes last, since the engine's threads and the pool's jobs read the environment, which changing
// under them would corrupt.
struct HomeFirst {
  testkit::TempHome home;
};

class EngineFixture : public ::testing::Test {
 public:
  // A fixed wall-clock instant, so that recording names are known in advance.
  static std::chrono::system_clock::time_point wall_time() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'000'123'456));
  }

  // A setup with defaults every test can change before build(): recordings in the temporary
  // folder, recognition disabled, the HUD shown on recording.
  EngineSetup default_setup() {
    EngineSetup setup;
    setup.clock = &clock;
    setup.wall_clock = [] { return wall_time(); };
    setup.pool = pool;
    setup.asr = std::make_shared<asr::AsrRunner>(*pool);
    setup.ime_sources = ime_sources;
    setup.ime_socket = input::ime::SocketLocation{dir / "ime" / "ime.sock", true};
    setup.ports.keyboard = &keyboard;
    setup.ports.clipboard = &clipboard;
    setup.config.recordings_dir = recordings_dir();
    setup.config.asr.provider = asr::AsrProvider::Disabled;
    setup.config.asr.idle_unload_secs = 0;
    setup.config.auto_connect_on_launch = false;
    setup.config_path = dir / "config" / "config.json";
    return setup;
  }

  KestrivalEngine& build(EngineSetup setup) {
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    receivers.emplace(std::move(assembled.receivers));
    events.emplace(engine->subscribe());
    return *engine;
  }
  KestrivalEngine& build() { return build(default_setup()); }

  // Waits until only the engine's resting threads and `busy` more wait on the clock: whatever
  // the last advance woke has run.
  void settle(std::size_t busy = 0) { ASSERT_TRUE(clock.wait_for_waiters(kRestingWaiters + busy)); }

  void TearDown() override {
    if (engine) teardown(*engine);
    events.reset();
    receivers.reset();
    engine.reset();
    // A main-thread job of a call that gave up waiting would read the input sources (and
    // their port) after the members below are gone.
    main_thread.stop();
  }
  // The engine's teardown cancels tasks that wait on pool or main-thread jobs, and those jobs
  // run on: the pool's end lets them finish, then a last main-thread job waits for those queued
  // before it, all before the keyboard, clipboard and input sources they call go.
  ~EngineFixture() override {
    pool.reset();
    auto [done_tx, done_rx] = sync::oneshot::channel<bool>();
    if (main_thread.main().post(
            [done = std::move(done_tx)]() mutable { (void)std::move(done).send(true); })) {
      (void)done_rx.recv(testkit::real_time_limit());
    }
  }

  std::filesystem::path recordings_dir() const { return dir / "recordings"; }

  void feed(const std::vector<std::uint8_t>& packet) { engine->handle_audio_packet(packet); }

  // Every stream command queued so far.
  std::vector<StreamCmd> drain_commands() {
    std::vector<StreamCmd> out;
    while (auto cmd = receivers->stream_cmds.try_recv())
      out.push_back(std::move(*cmd));
    return out;
  }

  // Every event broadcast so far (a lag is reported as a failure).
  std::vector<CoreEvent> drain_events() {
    std::vector<CoreEvent> out;
    for (;;) {
      auto event = events->try_recv();
      if (event) {
        out.push_back(std::move(*event));
        continue;
      }
      if (event.error().kind == sync::BroadcastError::Kind::Lagged) {
        ADD_FAILURE() << "the test's receiver lagged";
        continue;
      }
      return out;
    }
  }

  template <class F>
  auto with_state(F f) {
    auto s = write_state(*engine);
    return f(*s);
  }

  // The keyboard and the clipboard come before the pool, so they outlive its jobs.
  sync::ManualClock clock;
  testkit::TempDir dir;
  // Outlives the loop: work that a stopped caller left queued may still use it.
  platform::FakeInputSources input_sources_port;
  testkit::MainThreadRunner main_thread;
  platform::RecordingKeyboard keyboard{clock};
  platform::InMemoryClipboard clipboard;
  std::shared_ptr<sync::BlockingPool> pool{
      sync::BlockingPool::start(2, "engine-test-pool").value()};
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources =
      std::make_shared<input::ime::ImeInputSources>(input_sources_port,
                                                    main_thread.main().poster());
  std::optional<KestrivalEngine> engine;
  std::optional<EngineReceivers> receivers;
  std::optional<sync::broadcast::Receiver<CoreEvent>> events;
};

}  // namespace kestrival::core::engine::testing
