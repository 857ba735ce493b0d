// Every part of the client that starts a thread, started while no thread can start: each one
// reports the system's error (the part that needs the thread then ends the client's start),
// leaves nothing half-made behind, and starts again once threads can be had.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>

#include "desktop_fixture.hpp"
#include "fake_host.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/shell/loopback_host.hpp"
#include "kestrival/shell/process_signals.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "test_dispatcher.hpp"

namespace kestrival::shell {
namespace {

constexpr std::string_view no_thread = "Resource temporarily unavailable";

class NoAssets final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view) const override { return std::nullopt; }
};

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;  // a zombie still answers
}

bool default_action(int signal_number) {
  struct sigaction now {};
  ::sigaction(signal_number, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

class ThreadShortage : public testing::Test {
 protected:
  core::engine::EngineSetup engine_setup() {
    auto setup =
        testing_support::engine_setup_in(home.home(), pool, ime_sources, keyboard, clipboard);
    setup.clock = &sync::system_clock();
    return setup;
  }

  testkit::TempHome home;
  FakeHost host;
  NoAssets assets;
  sync::MainThread main_thread_stand_in;
  testing_support::TestDispatcher dispatcher{main_thread_stand_in};
  testkit::MainThreadRunner main_thread;
  platform::FakeInputSources input_sources_port;
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources =
      std::make_shared<input::ime::ImeInputSources>(input_sources_port,
                                                    main_thread.main().poster());
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  platform::InMemoryClipboard clipboard;
  std::shared_ptr<sync::BlockingPool> pool{sync::BlockingPool::start(2, "test-pool").value()};
};

TEST_F(ThreadShortage, EachStarterReportsTheErrorAndStartsAgainLater) {
  const auto sim_socket = home.home() / "sim" / "sim.sock";
  struct Case {
    const char* name;
    // The error text of the start, or none when it started.
    std::function<std::optional<std::string>()> start;
    // What must hold after the failed start.
    std::function<bool()> left_clean = [] { return true; };
  };
  const Case cases[] = {
      {"a child tied to this process",
       []() -> std::optional<std::string> {
         auto child = process::Command("true").die_with_parent(true).spawn();
         if (child) return std::nullopt;
         return process::display(child.error());
       }},
      {"the blocking pool",
       []() -> std::optional<std::string> {
         auto started = sync::BlockingPool::start(2, "shortage-pool");
         if (started) return std::nullopt;
         return started.error().message();
       }},
      {"the exit signals' watcher",
       [&]() -> std::optional<std::string> {
         auto started = ExitSignals::start(host);
         if (started) return std::nullopt;
         return started.error();
       },
       [] { return default_action(SIGTERM) && default_action(SIGINT) && default_action(SIGHUP); }},
      {"the sim-control socket",
       [&]() -> std::optional<std::string> {
         auto started = SimControlServer::start(sim_socket, nullptr);
         if (started) return std::nullopt;
         return started.error();
       },
       [&] { return !std::filesystem::exists(std::filesystem::symlink_status(sim_socket)); }},
      {"the loopback host",
       [&]() -> std::optional<std::string> {
         auto started = LoopbackHost::start(assets, dispatcher);
         if (started) return std::nullopt;
         return started.error();
       }},
      {"the engine",
       [&]() -> std::optional<std::string> {
         auto started = core::engine::KestrivalEngine::start(engine_setup());
         if (started) return std::nullopt;
         return started.error();
       }},
  };
  const auto before = sync::live_threads();  // the fixture's pool and main thread
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> error;
    {
      const testkit::ThreadStartsFail no_threads;
      error = c.start();
    }
    ASSERT_TRUE(error.has_value()) << "started without a thread";
    EXPECT_NE(error->find(no_thread), std::string::npos) << *error;
    EXPECT_TRUE(c.left_clean());
  }
  // Nothing the failed starts made is still running.
  EXPECT_TRUE(testkit::eventually([&] { return sync::live_threads() == before; }));

  // A tied child's thread starts on first use: it is tried again.
  auto tied = process::Command("true").die_with_parent(true).spawn();
  ASSERT_TRUE(tied) << process::display(tied.error());
  EXPECT_TRUE(tied->wait(testkit::real_time_limit()));
}

// A child dropped without a wait goes to the reaper; while its thread cannot start the child is
// killed and reaped at once, and the next drop starts the reaper after all.
TEST_F(ThreadShortage, ADroppedChildIsReapedWithOrWithoutTheReapersThread) {
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "threads again" : "no threads");
    pid_t pid = -1;
    {
      std::optional<testkit::ThreadStartsFail> no_threads;
      if (!threads) no_threads.emplace();
      auto child = process::Command("sleep").arg("30").spawn();
      ASSERT_TRUE(child);
      pid = child->id();
    }
    EXPECT_TRUE(testkit::eventually([&] { return gone(pid); }));
  }
}

}  // namespace
}  // namespace kestrival::shell
