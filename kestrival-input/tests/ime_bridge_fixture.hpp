// A bridge on a ManualClock with in-memory input sources whose calls run on a main-thread loop,
// listening in a temporary folder; tests play the input method with real socket clients.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/input/ime/bridge.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/unix_line_client.hpp"

namespace kestrival::input::ime {

using namespace std::chrono_literals;

inline const std::string kIme(ime_input_source_id);
inline const std::string kAbc = "com.apple.keylayout.ABC";

// The default Timings, but no pause before a restore: a sleep that follows another wait cannot be
// told apart from it on a ManualClock. The pause has its own test.
inline Timings no_restore_pause() {
  Timings t;
  t.restore_pause = 0ms;
  return t;
}

struct ImeBridgeFixture : testkit::ManualClockTest {
  ImeBridgeFixture() {
    abc = port.add_source({{}, kAbc, true, std::nullopt});
    ime = port.add_source({{}, kIme, true, std::nullopt});
    port.set_current(abc);
  }

  // The bridges' tasks use the pool until they end: they are joined before it goes.
  void TearDown() override {
    bridge_ctx.stop();
    if (bridge) bridge->stop(root);
    for (const auto& other : others)
      other.stop(root);
    pool.reset();
    ManualClockTest::TearDown();
  }

  std::filesystem::path socket_path() const { return dir / "ime.sock"; }

  // Starts the bridge at `location` (the temporary folder's socket by default) and waits until
  // its first refresh of the system state has ended.
  void start(Timings timings = no_restore_pause(), std::optional<SocketLocation> location = {}) {
    bridge.emplace(ImeBridge::start(
        bridge_ctx,
        {sources, *pool, location.value_or(SocketLocation{socket_path(), false}), timings}));
    ASSERT_TRUE(testkit::eventually([] { return !thread_live("ime-refresh"); }));
  }

  // Starts one more bridge on `ctx` (a child of bridge_ctx) without waiting for it.
  void start_other(const sync::Context& ctx, SocketLocation location) {
    others.push_back(
        ImeBridge::start(ctx, {sources, *pool, std::move(location), no_restore_pause()}));
  }

  // A client that holds the bridge's current connection (the first one: later ones are current
  // once the bridge has attached them, which a test sees in what they receive or cause).
  testkit::UnixLineClient connect_first() {
    auto client = testkit::UnixLineClient::connect_when_listening(socket_path());
    EXPECT_TRUE(client) << "the bridge does not listen";
    EXPECT_TRUE(testkit::eventually([&] { return bridge->status().connected; }));
    return std::move(*client);
  }

  static bool thread_live(const std::string& name) {
    const auto live = sync::live_threads();
    return std::find(live.begin(), live.end(), name) != live.end();
  }

  // Blocks until the bridge's `resting` parked threads (1 for the server, 1 per connection: its
  // writer; readers wait on their sockets, off the clock) and `callers` more wait on the clock.
  void settle(std::size_t resting, std::size_t callers = 1) {
    ASSERT_TRUE(clock.wait_for_waiters(resting + callers));
  }

  // A result still to come.
  template <class T>
  static bool pending(sync::oneshot::Receiver<T>& result, const sync::Context& now) {
    return !result.recv(now.child(0s)).has_value();
  }

  testkit::TempHome home;  // is_ime_installed reads HOME
  testkit::TempDir dir;
  // Outlives the loop: work that a stopped caller left queued may still use it.
  platform::FakeInputSources port;
  testkit::MainThreadRunner loop;
  platform::InputSourceHandle abc, ime;
  std::unique_ptr<sync::BlockingPool> pool = sync::BlockingPool::start(2, "ime-test-pool").value();
  std::shared_ptr<const ImeInputSources> sources =
      std::make_shared<const ImeInputSources>(port, loop.main().poster());
  sync::Context bridge_ctx = root.child();
  std::optional<ImeBridge> bridge;
  std::vector<ImeBridge> others;
};

}  // namespace kestrival::input::ime
