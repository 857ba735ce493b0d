// Connection control on the manual clock: a session task that ignores its stop, and the pause
// of the audio path waiting for an open recording.
#include <gtest/gtest.h>

#include "engine_mouse.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::core::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testing::Mouse;

// Builds the engine before each test and offers a root context on the fixture's clock, so timed
// waits under it move on only as a test advances that clock.
class engine_control_timing : public EngineFixture {
 protected:
  void SetUp() override { build(); }

  sync::Context root{clock};

  // A session task that only an abort ends.
  void install_stubborn_session() {
    // Keeping tx in scope holds the channel open while rx waits, so the receive cannot end because
    // its sender is gone; what is left to end it is the task's own context.
    auto task = sync::Task::spawn("stubborn", engine->context(), [](const sync::Context& ctx) {
      auto [tx, rx] = sync::oneshot::channel<int>();
      (void)rx.recv(ctx);
    });
    ASSERT_TRUE(task);
    with_state([&](EngineInner& s) {
      s.transport_task.emplace(std::move(*task));
      // Just the sender half is kept. The receiver goes with the temporary pair, so a stop sent
      // here has no listener and the task stays in its receive.
      s.transport_stop.emplace(sync::watch::channel(false).first);
      s.transport_session = 1;
      return 0;
    });
  }
};

TEST_F(engine_control_timing, ASessionIgnoringItsStopIsAbortedAfterThreeSeconds) {
  install_stubborn_session();
  // The disconnect blocks until the clock moves, and this thread is the one that moves it, so the
  // call needs a task of its own.
  auto done = testkit::run_in_task(root, [this](const sync::Context& ctx) {
    disconnect(*engine, ctx);
    return true;
  });
  // The task taken out of the state, then the disconnect waiting for it beside the task.
  ASSERT_TRUE(testkit::eventually(
      [&] { return !with_state([](EngineInner& s) { return s.transport_task.has_value(); }); }));
  settle(2);
  // At 2999 ms the disconnect must still be waiting; the single millisecond added below completes
  // the three seconds and lets it finish.
  clock.advance(3s - 1ms);
  settle(2);
  EXPECT_EQ(done.try_recv().error(), sync::TryRecvError::Empty);
  clock.advance(1ms);
  ASSERT_TRUE(done.recv(testkit::real_time_limit()));
  const auto s = engine->snapshot();
  EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
  EXPECT_FALSE(s.diagnostics.transport.transport_task_running);
  EXPECT_EQ(s.logs.back().message, "已断开无线音频接收");
}

TEST_F(engine_control_timing, PauseWaitsForTheOpenRecordingToEnd) {
  Mouse mouse;
  feed(mouse.start(7));
  for (auto& frame : mouse.frames(0, 20))
    feed(frame);
  // The frames that end the recording are fed further down by this thread, so a pause called
  // directly here would wait for them forever.
  auto paused = testkit::run_in_task(
      root, [this](const sync::Context& ctx) { return pause_audio(*engine, ctx, false); });
  settle(1);  // waiting for an event
  EXPECT_EQ(paused.try_recv().error(), sync::TryRecvError::Empty);
  for (auto& frame : mouse.frames(20, 30))
    feed(frame);
  EXPECT_EQ(paused.try_recv().error(), sync::TryRecvError::Empty);
  feed(mouse.end(30));
  auto result = paused.recv(testkit::real_time_limit());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (PausedAudio{std::nullopt, false}));
  EXPECT_EQ(engine->snapshot().connection_status, ConnectionStatus::Checking);
  EXPECT_EQ(engine->snapshot().completed_sessions, 1u);
  // Packets are dropped while paused.
  feed(mouse.start(8));
  EXPECT_EQ(engine->snapshot().connection_status, ConnectionStatus::Checking);
  // Resuming with false takes the status from Checking to Disconnected, and the attempts counter
  // staying at 0 shows that no connect was started.
  resume_audio(*engine, false);
  EXPECT_EQ(engine->snapshot().connection_status, ConnectionStatus::Disconnected);
  EXPECT_EQ(engine->snapshot().diagnostics.transport.connect_attempts, 0u);
}

TEST_F(engine_control_timing, PauseTargetsTheConfiguredAddressElseTheConnectedMouse) {
  const transport::ConnectedDeviceInfo mouse{"Kestrival Mouse", "connected-address",
                                             transport::ActiveTransport::Ble, true};
  struct Case {
    std::optional<std::string> configured;
    std::optional<transport::ConnectedDeviceInfo> device;
    std::optional<std::string> target;
  };
  // A configured address counts once it holds more than blanks, and is then returned untrimmed,
  // spaces included. A blank or absent one gives way to the device's address, and without a device
  // there is no target.
  const Case cases[] = {
      {"  configured  ", mouse, "  configured  "},
      {" \t", mouse, "connected-address"},
      {std::nullopt, mouse, "connected-address"},
      {" ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    with_state([&](EngineInner& s) {
      s.config.ble_address = c.configured;
      s.device = c.device;
      return 0;
    });
    const auto paused = pause_audio(*engine, root, true);
    EXPECT_EQ(paused.target, c.target);
    EXPECT_FALSE(paused.was_connected);
    // Lifts the pause so that the next case starts from an unpaused engine.
    resume_audio(*engine, false);
  }
}

}  // namespace
}  // namespace kestrival::core::engine
