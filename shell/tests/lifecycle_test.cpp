// The client's life cycle on the fake desktop: set-up with an engine assembled on fakes, the
// HUD window's preparation, the main window's hook and the shutdown limit.
#include "kestrival/shell/lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "desktop_fixture.hpp"
#include "engine_lifetime.hpp"
#include "fake_host.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/shell/icons.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::shell {
namespace {

using core::engine::KestrivalEngine;

using testing_support::TrayDouble;

class LifecycleTest : public testing::Test {
 protected:
  LifecycleTest() { testing_support::add_client_windows(host); }
  ~LifecycleTest() override {
    root.stop();
    if (engine) teardown(*engine);
    main_thread.stop();  // its late jobs would read the input sources below
  }

  KestrivalEngine assemble(core::config::ThemeMode theme) {
    auto setup =
        testing_support::engine_setup_in(dir.path(), pool, ime_sources, keyboard, clipboard);
    setup.config.telemetry_enabled = false;
    setup.config.theme_mode = theme;
    engine.emplace(KestrivalEngine::assemble(std::move(setup)).engine);
    return *engine;
  }
  EngineHooks hooks(core::config::ThemeMode theme = core::config::ThemeMode::Dark) {
    return {[this, theme] { return assemble(theme); }, [](const KestrivalEngine&) {},
            [this](const KestrivalEngine&) -> TrayEngine& { return tray_engine; }};
  }
  std::vector<std::string> hud_calls() {
    std::vector<std::string> out;
    for (auto& call : host.calls())
      if (call.find(" hud") != std::string::npos) out.push_back(call);
    return out;
  }

  // The keyboard, the clipboard and the input sources come before the pool, so they outlive its
  // jobs: the pool runs the jobs still queued as it goes.
  FakeHost host;
  sync::Context root{sync::system_clock()};
  testkit::TempDir dir;
  testkit::MainThreadRunner main_thread;
  platform::FakeInputSources input_sources_port;
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources =
      std::make_shared<input::ime::ImeInputSources>(input_sources_port,
                                                    main_thread.main().poster());
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  platform::InMemoryClipboard clipboard;
  std::shared_ptr<sync::BlockingPool> pool{sync::BlockingPool::start(2, "life-pool").value()};
  TrayDouble tray_engine;
  EngineBodies bodies{sync::Context(sync::system_clock()), ShellPorts{.host = &host}};
  std::optional<KestrivalEngine> engine;
};

TEST_F(LifecycleTest, SetUpRegistersTheEngineAndStartsTheForwarderTrayIconAndHud) {
  std::vector<sync::Task> tasks;
  ASSERT_TRUE(set_up(host, bodies, hooks(), root, tasks));
  EXPECT_TRUE(bodies.has_state());
  EXPECT_TRUE(host.tray_spec().has_value());
  EXPECT_FALSE(host.window("hud").visible);
  EXPECT_FALSE(host.window("hud").shadow);
  EXPECT_TRUE(host.window("hud").always_on_top);
  EXPECT_TRUE(host.window("hud").all_workspaces);
  EXPECT_EQ(host.window("hud").webview_background, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(host.window("hud").position, (Point{634, 828}));
  host.main_thread().run_pending();
  ASSERT_EQ(host.recorded_icon().icons().size(), 1u);
  EXPECT_TRUE(std::ranges::equal(host.recorded_icon().icons()[0], icons::dark_png()));

  // The forwarder runs: an engine event reaches the windows.
  engine->send_event(core::engine::CoreEvent::RecordingsChanged{});
  EXPECT_TRUE(testkit::eventually([&] {
    for (const auto& e : host.events())
      if (e.name == "kestrival:recordings-changed") return true;
    return false;
  }));

  // The heartbeat and the forwarder are handed back: stopping the context ends both, and the
  // caller can join them before the host and the tray go.
  ASSERT_EQ(tasks.size(), 2U);
  root.stop();
  for (auto& task : tasks)
    EXPECT_TRUE(task.join_for(sync::Context(sync::system_clock()), std::chrono::seconds(20)))
        << task.name();
}

TEST_F(LifecycleTest, AFailingTrayStopsTheSetUpBeforeTheWindowsAreTouched) {
  host.fail_on("tray.install");
  std::vector<sync::Task> tasks;
  EXPECT_EQ(set_up(host, bodies, hooks(), root, tasks), fail(std::string("tray.install failed")));
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(hud_calls().empty());
}

TEST_F(LifecycleTest, ClosingMainHidesItAndALookChangeMovesTheIconOnlyUnderSystem) {
  auto theme =
      std::make_shared<std::atomic<core::config::ThemeMode>>(core::config::ThemeMode::Dark);
  auto asked = std::make_shared<std::atomic<int>>(0);
  hook_main_window(host, [theme, asked] {
    const auto mode = theme->load();
    ++*asked;
    return mode;
  });
  host.send_window_event("main", WindowEvent::CloseRequested);
  EXPECT_FALSE(host.window("main").visible);

  host.send_window_event("main", WindowEvent::ThemeChanged);
  ASSERT_TRUE(testkit::eventually([&] { return asked->load() == 1; }));
  theme->store(core::config::ThemeMode::System);
  host.send_window_event("main", WindowEvent::ThemeChanged);
  EXPECT_TRUE(testkit::eventually([&] {
    host.main_thread().run_pending();
    return !host.recorded_icon().icons().empty();
  }));
  host.main_thread().run_pending();
  EXPECT_EQ(host.recorded_icon().icons().size(), 1u);
}

// The exit path after the event loop, as the client takes it: the shutdown under a 50 ms limit,
// the client's context stopped, and the process ended at once when the limit cut the shutdown
// off. Run as a death test; the alarm bounds it far below what its shutdown would take.
[[noreturn]] void shut_down_then_end(const KestrivalEngine& engine, bool honours_context) {
  ::alarm(20);
  sync::Context root(sync::system_clock());
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  std::function<void(const KestrivalEngine&)> shutdown;
  if (honours_context) {
    // Waits as the engine's does, on the context: stopping it throws Cancelled in there.
    shutdown = [ctx = root.child(), unwound](const KestrivalEngine&) {
      struct Unwinds {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Unwinds() { *flag = true; }
      } unwinds{unwound};
      (void)sync::sleep_for(ctx, std::chrono::hours(1));
    };
  } else {
    // Ignores the context, as a call stuck in the system would.
    shutdown = [](const KestrivalEngine&) {
      std::mutex mutex;
      std::condition_variable never;
      std::unique_lock lock(mutex);
      never.wait(lock, [] { return false; });
    };
  }
  const bool finished = shut_down_engine(
      engine, shutdown, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  root.stop();
  // The cancelled wait has ended its thread, and the process still stands.
  if (honours_context && !testkit::eventually([&] { return unwound->load(); })) _exit(94);
  if (!finished) end_process_now(0);
  _exit(93);
}

TEST_F(LifecycleTest, AHangingShutdownEndsTheProcessAtTheLimitWithZeroAndTheWarning) {
  const auto assembled = assemble(core::config::ThemeMode::System);
  const auto in_time = [] { return std::chrono::steady_clock::now() + shutdown_limit; };
  EXPECT_TRUE(shut_down_engine(
      assembled, [](const KestrivalEngine&) {}, in_time()));
  EXPECT_TRUE(shut_down_engine(
      assembled, [](const KestrivalEngine&) { throw sync::Cancelled(); }, in_time()))
      << "what the shutdown throws stays in its thread";

  // A fresh process for each (the fixture's threads are not forked along).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool honours_context : {true, false}) {
    SCOPED_TRACE(honours_context ? "honours its context" : "ignores its context");
    // The engine's own threads are ended first: only the shutdown's is left behind.
    EXPECT_EXIT(
        {
          teardown(*engine);
          shut_down_then_end(assembled, honours_context);
        },
        testing::ExitedWithCode(0), std::string(shutdown_timed_out));
  }
}

// The ways the engine's shutdown hangs, each as the engine's waits take it: every one is cut off
// at the exit's bound, where the shutdown's own deadline, the wait that decides the warning and
// the exit's last resort all fall due at one instant.
enum class Hang { ConnectionLockHeld, DisconnectStalled, WorkerKillStalled };

void hang(Hang how, const sync::Context& ctx) {
  switch (how) {
    case Hang::ConnectionLockHeld: {
      // A wait on a lock that is never released, blind to the context.
      std::mutex mutex;
      std::condition_variable never;
      std::unique_lock lock(mutex);
      never.wait(lock, [] { return false; });
      return;
    }
    case Hang::DisconnectStalled:
      // The wait for the link's answer times out at the deadline; the shutdown returns after it.
      (void)sync::sleep_for(ctx, std::chrono::hours(1));
      return;
    case Hang::WorkerKillStalled:
      // Past the deadline the kill's reaping still takes its moment.
      (void)sync::sleep_for(ctx, std::chrono::hours(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
  }
}

// As the client's exit path runs it: the exit's bound armed at the request, the shutdown under
// the same bound, the process ended at once when it was cut off (else 93: a cut-off shutdown
// taken for a clean one).
[[noreturn]] void quit_with_a_hanging_shutdown(const KestrivalEngine& engine, Hang how) {
  ::alarm(20);
  const auto requested = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(100);
  ExitDeadline deadline;
  deadline.arm(requested, limit, 0);
  const sync::Context root(sync::system_clock());
  const bool finished = shut_down_engine(
      engine,
      [&root, how, until = requested + limit](const KestrivalEngine&) {
        hang(how, root.child_until(until));
      },
      requested + limit);
  if (!finished) end_process_now(0);
  _exit(93);
}

TEST_F(LifecycleTest, EveryShutdownCutOffAtTheBoundLogsTheWarning) {
  const auto assembled = assemble(core::config::ThemeMode::System);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    Hang how;
  } hangs[] = {{"connection lock held", Hang::ConnectionLockHeld},
               {"disconnect stalled", Hang::DisconnectStalled},
               {"worker kill stalled", Hang::WorkerKillStalled}};
  for (const auto& h : hangs) {
    SCOPED_TRACE(h.name);
    // Which of the three comes first changes from run to run.
    for (int run = 0; run < 3; ++run) {
      EXPECT_EXIT(
          {
            teardown(*engine);
            quit_with_a_hanging_shutdown(assembled, h.how);
          },
          testing::ExitedWithCode(0), std::string(shutdown_timed_out));
    }
  }
}

// Past the shutdown's bound the process ends without unwinding: no task may be left joinable
// then, and the one still running is named; leaving it waits for nothing.
TEST_F(LifecycleTest, TasksLeftRunningAtTheEndAreDetachedAndTheRunningOnesNamed) {
  testkit::LogCapture log("kestrival_client_lib=warn");
  std::vector<sync::Task> tasks;
  tasks.push_back(sync::Task::spawn("ended-task", root, [](const sync::Context&) {}).value());
  tasks.push_back(sync::Task::spawn("waiting-task", root, [](const sync::Context& ctx) {
                    (void)sync::sleep_for(ctx, std::chrono::hours(1));
                  }).value());
  const auto ended = tasks.front().control();
  const auto waiting = tasks.back().control();
  ASSERT_TRUE(ended.wait_finished(root));

  leave_running(tasks);

  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(log.lines_with("ended-task").empty());
  EXPECT_EQ(log.lines_with("waiting-task").size(), 1u);
  waiting.abort();
  EXPECT_TRUE(waiting.wait_finished(root));
}

}  // namespace
}  // namespace kestrival::shell
