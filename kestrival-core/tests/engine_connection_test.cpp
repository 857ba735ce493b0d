// Connection control against the simulated mouse on the simulated radio: the session task,
// link loss during a recording, a mouse powered off and on, connect twice and disconnect.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "kestrival/core/engine/connection.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::core::engine {
namespace {

namespace cb = platform::corebluetooth;
using testing::EngineFixture;

// An engine on the steady clock with short transport limits, over a radio with one mouse.
class engine_connection : public EngineFixture {
 protected:
  void SetUp() override {
    auto setup = default_setup();
    setup.clock = &sync::system_clock();
    setup.timings.transport = transport::Timings{}.scaled(0.02);
    setup.timings.transport.retry_pause = std::chrono::milliseconds(50);
    build(std::move(setup));
    spawn_transport_consumer(*engine, std::move(receivers->transport));
  }
  void TearDown() override {
    EngineFixture::TearDown();
    mouse.reset();
  }

  AppSnapshot snap() const { return engine->snapshot(); }
  bool status_is(std::string_view status) {
    return testkit::eventually([&] { return snap().connection_status == status; });
  }
  std::size_t log_count(std::string_view level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& entry : snap().logs)
      n += entry.level == level && entry.message == message;
    return n;
  }
  std::vector<std::uint64_t> cancels() {
    std::vector<std::uint64_t> out;
    for (auto& cmd : drain_commands()) {
      if (auto* cancel = std::get_if<StreamCmd::Cancel>(&cmd.value)) out.push_back(cancel->session);
    }
    return out;
  }
  sync::Context ctx() const { return testkit::real_time_limit(); }

  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(sync::system_clock());
  cb::ScopedBluetoothSystem installed{radio};
  std::shared_ptr<sim::SimMouse> mouse = sim::SimMouse::create(*radio, {});
};

TEST_F(engine_connection, ConnectTwiceStartsOneSessionAndTheMouseConnects) {
  connect(*engine, ctx());
  connect(*engine, ctx());
  ASSERT_TRUE(status_is("connected"));
  const auto s = snap();
  EXPECT_EQ(s.diagnostics.transport.connect_attempts, 1u);
  EXPECT_TRUE(s.diagnostics.transport.transport_task_running);
  ASSERT_TRUE(s.device);
  EXPECT_EQ(s.active_transport, transport::ActiveTransport::Ble);
  EXPECT_EQ(log_count("info", "正在连接 Kestrival Mouse…"), 1u);
  EXPECT_FALSE(s.last_error);
}

TEST_F(engine_connection, DisconnectWithNothingConnectedStillReportsIt) {
  auto events_before = drain_events().size();
  disconnect(*engine, ctx());
  const auto s = snap();
  EXPECT_EQ(s.connection_status, "disconnected");
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
  EXPECT_EQ(log_count("info", "已断开无线音频接收"), 1u);
  EXPECT_GT(drain_events().size(), events_before);
  EXPECT_TRUE(cancels().empty());
}

TEST_F(engine_connection, LinkLossDuringARecordingKeepsItPartialAndTheSessionComesBack) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is("connected"));
  mouse->hold(sim::VoiceKey::Sw1, 100000);
  ASSERT_TRUE(status_is("recording"));
  mouse->power_off();
  ASSERT_TRUE(status_is("disconnected"));
  auto s = snap();
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
  ASSERT_TRUE(s.last_error);
  EXPECT_FALSE(s.device);
  EXPECT_EQ(log_count("warn", *s.last_error), 1u);
  EXPECT_EQ(s.hud.phase, "error");
  EXPECT_EQ(cancels().size(), 1u);
  bool partial = false;
  for (const auto& entry : std::filesystem::directory_iterator(recordings_dir()))
    partial |= entry.path().string().ends_with(".partial.wav");
  EXPECT_TRUE(partial);

  mouse->power_on();
  ASSERT_TRUE(status_is("connected"));
  EXPECT_EQ(snap().diagnostics.transport.connect_attempts, 1u);  // the session retried itself
  EXPECT_FALSE(snap().last_error);

  disconnect(*engine, ctx());
  s = snap();
  EXPECT_EQ(s.connection_status, "disconnected");
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 2u);
  EXPECT_FALSE(s.diagnostics.transport.transport_task_running);
}

TEST_F(engine_connection, EventsAnEndedSessionLeftQueuedChangeNothing) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is("connected"));
  const std::uint64_t ended = with_state([](EngineInner& s) { return s.transport_session; });
  disconnect(*engine, ctx());
  auto [touchpad_tx, touchpad_rx] = sync::bounded::channel<transport::TouchpadRequest>(4);
  apply_session_event(*engine, {ended, transport::event::Connecting{"x"}});
  apply_session_event(*engine, {ended, transport::event::Connected{{}, touchpad_tx}});
  apply_session_event(*engine, {ended, transport::event::Disconnected{"lost"}});
  apply_session_event(*engine, {ended, transport::event::Log{"info", "the last line"}});
  const auto s = snap();
  EXPECT_EQ(s.connection_status, "disconnected");
  EXPECT_FALSE(s.device);
  EXPECT_FALSE(s.last_error);
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
  EXPECT_EQ(s.logs.back().message, "the last line");
}

TEST_F(engine_connection, PauseForAnUploadStopsTheSessionAndRefusesConnecting) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is("connected"));
  const auto address = snap().device->address;
  auto guard = engine->connection_lock->lock(ctx());
  const auto paused = pause_audio(*engine, ctx(), true);
  EXPECT_EQ(paused, (PausedAudio{address, true}));
  EXPECT_EQ(snap().connection_status, "ota");
  EXPECT_TRUE(snap().diagnostics.transport.ota_running);
  connect_locked(*engine);
  EXPECT_EQ(log_count("warn", "BLE OTA 升级进行中，已暂停自动连接音频通道"), 1u);
  EXPECT_EQ(snap().diagnostics.transport.connect_attempts, 1u);
  resume_audio(*engine, paused.was_connected);
  EXPECT_EQ(snap().connection_status, "connecting");
  ASSERT_TRUE(status_is("connected"));
  EXPECT_EQ(snap().diagnostics.transport.connect_attempts, 2u);
}

}  // namespace
}  // namespace kestrival::core::engine
