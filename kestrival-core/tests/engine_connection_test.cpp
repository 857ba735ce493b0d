// Connection control against the simulated mouse on the simulated radio: the session task,
// link loss during a recording, a mouse powered off and on, connect twice and disconnect.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "kestrival/core/engine/control/commands.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/mouse.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/transport/transport_loop.hpp"

namespace kestrival::core::engine {
namespace {

namespace cb = platform::corebluetooth;
using testing::EngineFixture;

// An engine on the steady clock with short transport pauses, over a radio with one mouse.
class engine_connection : public EngineFixture {
 protected:
  void SetUp() override {
    auto setup = default_setup();
    setup.clock = &sync::system_clock();
    // Short pauses; the limits are the real ones, which only a fault reaches.
    setup.timings.transport = transport::Timings{}.paced(0.02);
    // These two fields are set after the assignment above, which replaces the whole transport
    // struct and would overwrite them.
    setup.timings.transport.retry_pause = std::chrono::milliseconds(50);
    setup.timings.transport.touchpad = std::chrono::seconds(1);
    build(std::move(setup));
    // The consumer takes over the receiver of the transport events and applies them to the state.
    // Without it, a session's connected event would not show up in the snapshots that status_is
    // polls.
    ASSERT_TRUE(spawn_transport_consumer(*engine, std::move(receivers->transport)));
  }
  // The engine fixture is torn down first, while the mouse its session may be talking to still
  // exists; the mouse is released after that.
  void TearDown() override {
    EngineFixture::TearDown();
    mouse.reset();
  }

  AppSnapshot snap() const { return engine->snapshot(); }
  // This polls whole snapshots, so it can miss a status that lasts only briefly. Wait for one that
  // stays until the test acts again.
  bool status_is(ConnectionStatus status) {
    return testkit::eventually([&] { return snap().connection_status == status; });
  }
  std::size_t log_count(LogLevel level, std::string_view message) const {
    std::size_t n = 0;
    // The temporary snapshot lives for the whole loop, because the range refers directly to one of
    // its members.
    for (const auto& entry : snap().logs)
      n += entry.level == level && entry.message == message;
    return n;
  }
  // Reading empties the command queue, and commands other than cancels are dropped with it. A
  // second call reports only what was queued since the first.
  std::vector<std::uint64_t> cancels() {
    std::vector<std::uint64_t> out;
    for (auto& cmd : drain_commands()) {
      if (auto* cancel = std::get_if<StreamCmd::Cancel>(&cmd.value)) out.push_back(cancel->session);
    }
    return out;
  }
  sync::Context ctx() const { return testkit::real_time_limit(); }

  // The declaration order matters: the mouse is created on the radio, and members are destroyed in
  // reverse. All three exist before SetUp builds the engine.
  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(sync::system_clock());
  cb::ScopedBluetoothSystem installed{radio};
  std::shared_ptr<sim::SimMouse> mouse = sim::SimMouse::create(*radio, {});
};

// The second connect finds a session already started and adds nothing, so there is one attempt and
// one connecting line in the log.
TEST_F(engine_connection, ConnectTwiceStartsOneSessionAndTheMouseConnects) {
  connect(*engine, ctx());
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  const auto s = snap();
  EXPECT_EQ(s.diagnostics.transport.connect_attempts, 1u);
  EXPECT_TRUE(s.diagnostics.transport.transport_task_running);
  ASSERT_TRUE(s.device);
  EXPECT_EQ(s.active_transport, transport::ActiveTransport::Ble);
  EXPECT_EQ(log_count(LogLevel::Info, "正在连接 Kestrival Mouse…"), 1u);
  EXPECT_FALSE(s.last_error);
}

// A session whose thread cannot start is a failed attempt that says why, not a connection
// that stays "connecting"; the next attempt, with threads again, connects.
TEST_F(engine_connection, ASessionWithoutAThreadFailsTheAttemptAndTheNextOneConnects) {
  {
    // Thread starts fail only within this block, so the second connect below can start its session
    // again.
    const testkit::ThreadStartsFail no_threads;
    connect(*engine, ctx());
  }
  // The snapshot is taken without waiting: the failure has to be in the state by the time connect
  // returns.
  const auto s = snap();
  EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
  ASSERT_TRUE(s.last_error);
  EXPECT_TRUE(s.last_error->starts_with("cannot start the engine task ble-session-task: "))
      << *s.last_error;
  EXPECT_EQ(log_count(LogLevel::Error, *s.last_error), 1u);
  EXPECT_FALSE(s.diagnostics.transport.transport_task_running);
  connect(*engine, ctx());
  EXPECT_TRUE(status_is(ConnectionStatus::Connected));
}

TEST_F(engine_connection, DisconnectWithNothingConnectedStillReportsIt) {
  auto events_before = drain_events().size();
  disconnect(*engine, ctx());
  const auto s = snap();
  EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
  // The count rises and the log line is written even though there was no session to stop.
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
  EXPECT_EQ(log_count(LogLevel::Info, "已断开无线音频接收"), 1u);
  EXPECT_GT(drain_events().size(), events_before);
  EXPECT_TRUE(cancels().empty());
}

// The session outlives the lost link and reconnects by itself. The disconnect count goes to 1 when
// the mouse is switched off and to 2 at the explicit disconnect, while the connection attempts
// stay at 1.
TEST_F(engine_connection, LinkLossDuringARecordingKeepsItPartialAndTheSessionComesBack) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  mouse->press_voice_key(sim::VoiceKey::Sw1);
  ASSERT_TRUE(status_is(ConnectionStatus::Recording));
  mouse->power_off();
  ASSERT_TRUE(status_is(ConnectionStatus::Disconnected));
  auto s = snap();
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
  ASSERT_TRUE(s.last_error);
  EXPECT_FALSE(s.device);
  EXPECT_EQ(log_count(LogLevel::Warn, *s.last_error), 1u);
  EXPECT_EQ(s.hud.phase, HudPhase::Error);
  // The open recording's stream is cancelled exactly once. The call also empties the queue.
  EXPECT_EQ(cancels().size(), 1u);
  // There is no wait here, so the partial file has to be in place by the time the state shows
  // Disconnected.
  bool partial = false;
  for (const auto& entry : std::filesystem::directory_iterator(recordings_dir()))
    partial |= entry.path().string().ends_with(".partial.wav");
  EXPECT_TRUE(partial);

  mouse->power_on();
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  EXPECT_EQ(snap().diagnostics.transport.connect_attempts, 1u);  // the session retried itself
  EXPECT_FALSE(snap().last_error);

  disconnect(*engine, ctx());
  s = snap();
  EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
  EXPECT_EQ(s.diagnostics.transport.disconnect_count, 2u);
  EXPECT_FALSE(s.diagnostics.transport.transport_task_running);
}

// Whatever a session that is not the current one sends, its link changes, its status and its log
// lines alike, leaves the state as it is: an ended session's queued events and those of a session
// number that was never current.
TEST_F(engine_connection, EventsAnEndedSessionLeftQueuedChangeNothing) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  // The number is read while the session is still current, because the events below have to carry
  // it after the disconnect.
  const std::uint64_t ended = with_state([](EngineInner& s) { return s.transport_session; });
  disconnect(*engine, ctx());
  auto [touchpad_tx, touchpad_rx] = sync::bounded::channel<transport::TouchpadRequest>(4);
  const protocol::status::MouseStatus battery{.battery_percent = 42};
  using Make = std::function<transport::TransportEvent()>;
  // Factories are used because each event is applied twice, once per session number, and each
  // application gets a newly built one.
  const std::vector<std::pair<std::string, Make>> events = {
      {"connecting", [] { return transport::event::Connecting{"x"}; }},
      {"connected",
       [&] {
         return transport::event::Connected{{}, touchpad_tx};
       }},
      {"disconnected", [] { return transport::event::Disconnected{"lost"}; }},
      {"log",
       [] {
         return transport::event::Log{LogLevel::Info, "the last line"};
       }},
      {"status", [&] { return transport::event::Status{battery}; }},
  };
  const AppSnapshot before = snap();
  // The first number belonged to the session just ended; the second lies 100 above it and was
  // never drawn.
  for (const std::uint64_t session : {ended, ended + 100}) {
    for (const auto& [name, make] : events) {
      SCOPED_TRACE(name + " of session " + std::to_string(session));
      apply_session_event(*engine, {session, make()});
      const auto s = snap();
      EXPECT_EQ(s.connection_status, ConnectionStatus::Disconnected);
      EXPECT_FALSE(s.device);
      EXPECT_FALSE(s.last_error);
      // The 1 comes from the explicit disconnect above. A stale disconnected event that got
      // through would make it 2.
      EXPECT_EQ(s.diagnostics.transport.disconnect_count, 1u);
      EXPECT_EQ(s.logs, before.logs);
      EXPECT_NE(s.logs.back().message, "the last line");
      EXPECT_EQ(s.mouse_status, before.mouse_status);
      EXPECT_EQ(s.diagnostics.transport.status_packets_received,
                before.diagnostics.transport.status_packets_received);
    }
  }
}

// A new session may send events before the thread that starts it has stored its task handle. Those
// events must count as the current session's, both for a plain connect and for a resume that
// reconnects.
TEST_F(engine_connection, ASessionsFirstEventsCountBeforeItsTaskHandleIsStored) {
  struct Case {
    std::string name;
    std::function<void(const sync::Context&)> start;
  };
  const std::vector<Case> cases = {
      {"connect", [&](const sync::Context& c) { connect(*engine, c); }},
      {"resume with reconnect",
       [&](const sync::Context& c) {
         // resume_audio is called with the connection lock already held, so the case takes the
         // lock itself.
         auto guard = parts(*engine).connection_lock->lock(c);
         resume_audio(*engine, true);
       }},
  };
  const std::string first_line(transport::kConnectingText);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = with_state([](EngineInner& s) { return s.last_transport_session; });
    std::optional<sync::oneshot::Receiver<bool>> started;
    {
      // Holding the task list stalls the connecting thread after it drew the session number
      // and before its task handle exists: the gap in which the session's first events land.
      std::unique_lock stall(parts(*engine).runtime->tasks_mutex);
      // The start runs in a task of its own, because it will block on the mutex this thread holds.
      // Called directly, it would wait for itself.
      started = testkit::run_in_task(ctx(), [&](const sync::Context& t) {
        c.start(t);
        return true;
      });
      // A raised counter shows that the number is drawn, so before + 1 now names the new session.
      // If the counter stood at 1, the event below carries 2.
      ASSERT_TRUE(testkit::eventually([&] {
        return with_state([](EngineInner& s) { return s.last_transport_session; }) > before;
      }));
      apply_session_event(*engine, {before + 1, transport::event::Connecting{first_line}});
      EXPECT_EQ(snap().logs.back().message, first_line);
      EXPECT_EQ(snap().connection_status, ConnectionStatus::Connecting);
    }
    // The answer can only arrive after the block above has released the task list, which lets the
    // stalled start finish.
    ASSERT_TRUE(started->recv(ctx()));
    ASSERT_TRUE(status_is(ConnectionStatus::Connected));
    disconnect(*engine, ctx());
  }
}

// A start packet that carries an ended session's number must open no recorder, queue no command
// and leave no file, whichever of the two paths it takes.
TEST_F(engine_connection, AStartOfAStoppedSessionOpensNoRecording) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  const std::uint64_t ended = with_state([](EngineInner& s) { return s.transport_session; });
  disconnect(*engine, ctx());
  ASSERT_EQ(log_count(LogLevel::Info, "已断开无线音频接收"), 1u);
  (void)drain_commands();
  // Through the consumer and straight to the packet path: the session is tested where the
  // packet is handled, so a disconnect that overtook the packet leaves nothing open.
  apply_session_event(*engine,
                      {ended, transport::event::AudioPacket{testkit::audio_start_packet(1)}});
  engine->handle_audio_packet(testkit::audio_start_packet(2), ended);
  EXPECT_FALSE(with_state([](EngineInner& s) { return s.recorder.has_value(); }));
  EXPECT_EQ(snap().connection_status, ConnectionStatus::Disconnected);
  EXPECT_TRUE(drain_commands().empty());
  EXPECT_TRUE(!std::filesystem::exists(recordings_dir()) ||
              std::filesystem::is_empty(recordings_dir()));

  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  const std::uint64_t current = with_state([](EngineInner& s) { return s.transport_session; });
  // The same call with the current number does open a recording, which shows that the refusals
  // above came from the session number and not from the packet.
  engine->handle_audio_packet(testkit::audio_start_packet(3), current);
  EXPECT_EQ(snap().connection_status, ConnectionStatus::Recording);
}

TEST_F(engine_connection, PauseForAnUploadStopsTheSessionAndRefusesConnecting) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  const auto address = snap().device->address;
  // The lock is held for the rest of the test, as pausing, connect_locked and resuming all run
  // under it.
  auto guard = parts(*engine).connection_lock->lock(ctx());
  const auto paused = pause_audio(*engine, ctx(), true);
  // The result keeps the address and whether a session was connected. The second value is handed
  // to resume_audio below, which then reconnects.
  EXPECT_EQ(paused, (PausedAudio{address, true}));
  EXPECT_EQ(snap().connection_status, ConnectionStatus::Ota);
  EXPECT_TRUE(snap().diagnostics.transport.ota_running);
  connect_locked(*engine);
  EXPECT_EQ(log_count(LogLevel::Warn, "BLE OTA 升级进行中，已暂停自动连接音频通道"), 1u);
  // A refused connect does not count as an attempt. The resume does, which takes the counter to 2.
  EXPECT_EQ(snap().diagnostics.transport.connect_attempts, 1u);
  resume_audio(*engine, paused.was_connected);
  EXPECT_EQ(snap().connection_status, ConnectionStatus::Connecting);
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  EXPECT_EQ(snap().diagnostics.transport.connect_attempts, 2u);
}

TEST_F(engine_connection, TouchpadGainAgainstTheMouse) {
  // The range is checked before the connection. With no mouse connected, 0 and 9 still get the
  // range message, while 4 passes and is told to connect first.
  EXPECT_EQ(touchpad_gain(*engine, ctx(), "any", 0),
            fail(std::string("指针倍率须在 0.5× 至 4× 之间")));
  EXPECT_EQ(touchpad_gain(*engine, ctx(), "any", 9),
            fail(std::string("指针倍率须在 0.5× 至 4× 之间")));
  EXPECT_EQ(touchpad_gain(*engine, ctx(), "any", 4), fail(std::string("请先连接鼠标")));
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  const auto address = snap().device->address;
  EXPECT_EQ(touchpad_gain(*engine, ctx(), address, 5), std::uint8_t{5});
  EXPECT_EQ(mouse->touchpad_gain(), 5);
  // Without a value the call only reads, and it returns the 5 written just before.
  EXPECT_EQ(touchpad_gain(*engine, ctx(), address, std::nullopt), std::uint8_t{5});
  // A mouse is connected, but under another address, so the request is refused and the stored gain
  // stays 5.
  EXPECT_EQ(touchpad_gain(*engine, ctx(), "5f1c2a3b-0000-4f60-8a7b-9c0d1e2f3a4b", 3),
            fail(std::string("请先连接鼠标")));
  EXPECT_EQ(mouse->touchpad_gain(), 5);
  // The mouse now stores 7 whatever is written, so the value read back differs from the requested
  // 3 and the call fails.
  mouse->set_touchpad_faults({sim::TouchpadFaults::Write::StoreOther, 7});
  EXPECT_EQ(touchpad_gain(*engine, ctx(), address, 3),
            fail(std::string("鼠标回读的指针倍率无效或与请求不一致")));
}

TEST_F(engine_connection, TouchpadGainOfFirmwareWithoutTheSetting) {
  // The fixture's mouse is released before the new one is created. Assigning directly would leave
  // both on the radio for a moment.
  mouse.reset();
  sim::MouseConfig config;
  config.features.touchpad = false;
  mouse = sim::SimMouse::create(*radio, config);
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  // The address is right and 2 is within range, so the refusal comes from the missing setting
  // alone.
  EXPECT_EQ(touchpad_gain(*engine, ctx(), snap().device->address, 2),
            fail(std::string("请先更新鼠标固件")));
}

TEST_F(engine_connection, TouchpadRequestsTheMouseNeverAnswers) {
  connect(*engine, ctx());
  ASSERT_TRUE(status_is(ConnectionStatus::Connected));
  const auto address = snap().device->address;
  mouse->set_touchpad_faults({sim::TouchpadFaults::Write::NeverRespond});
  // The session's own limit (scaled here) answers first.
  EXPECT_EQ(touchpad_gain(*engine, ctx(), address, 3), fail(std::string("读写触控板设置超时")));

  // Six at once: one being served, four waiting, the sixth refused at once. The six start
  // together once all their tasks run, so a slow task start never lets the first request reach
  // the session's limit before the sixth is sent.
  std::latch together(6);
  std::vector<sync::oneshot::Receiver<Result<std::uint8_t, std::string>>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(testkit::run_in_task(engine->context(), [&](const sync::Context& c) {
      together.arrive_and_wait();
      return touchpad_gain(*engine, c, address, 3);
    }));
  }
  std::size_t refused = 0;
  for (auto& answer : answers) {
    auto got = answer.recv(ctx());
    ASSERT_TRUE(got);
    refused += *got == fail(std::string("no available capacity"));
  }
  // The number refused depends on timing. If the session has not yet taken the first request, four
  // wait and two are refused instead of one.
  EXPECT_GE(refused, 1u);

  // Disconnected while a request waits: the request is dropped unanswered.
  auto pending = testkit::run_in_task(engine->context(), [&](const sync::Context& c) {
    return touchpad_gain(*engine, c, address, 3);
  });
  mouse->power_off();
  auto got = pending.recv(ctx());
  ASSERT_TRUE(got);
  // The power-off can overtake the request or catch it waiting, so only the failure is checked and
  // not its text.
  EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace kestrival::core::engine
