#include "kestrival/base/unix_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>

#include "kestrival/base/sync/threads.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/unix_line_client.hpp"

namespace kestrival {
namespace {

bool thread_live(const std::string& name) {
  const auto live = sync::live_threads();
  return std::find(live.begin(), live.end(), name) != live.end();
}

// A connection whose handling does not end in time does not hold up the stop: the stop ends at
// its limit, says so, and the socket file goes with it; the handling ends on its own later.
TEST(UnixServer, TheStopIsBoundedAndRemovesTheSocket) {
  testkit::TempDir dir;
  const auto socket = dir.path() / "s" / "x.sock";
  std::promise<void> handling;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto server =
      UnixServer::start("stuck-server", socket, SocketFolder::Private,
                        {.accept_failed = {},
                         .refused = {},
                         .connected = [&handling, released](Fd, const sync::Context&) {
                           handling.set_value();
                           released.wait();  // deaf to the stop, as a call into the host can be
                         }});
  ASSERT_TRUE(server) << server.error();
  auto peer = testkit::UnixLineClient::connect(socket);
  ASSERT_TRUE(peer);
  handling.get_future().wait();
  EXPECT_FALSE((*server)->stop(std::chrono::milliseconds(0)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
  release.set_value();
  EXPECT_TRUE(testkit::eventually([] { return !thread_live("stuck-server"); }));
  EXPECT_TRUE((*server)->stop()) << "stopped already";
}

// Stopped at once when idle, and tasks spawned with the serving Context stop with it.
TEST(UnixServer, TheStopEndsTheTasksOfItsConnections) {
  testkit::TempDir dir;
  const auto socket = dir.path() / "x.sock";
  std::mutex mutex;
  std::vector<sync::Task> tasks;
  auto server = UnixServer::start(
      "idle-server", socket, SocketFolder::Private,
      {.accept_failed = {},
       .refused = {},
       .connected = [&](Fd connection, const sync::Context& ctx) {
         // Holds its connection until it is stopped.
         auto task = sync::Task::spawn("conn", ctx,
                                       [fd = std::move(connection)](const sync::Context& task_ctx) {
                                         for (;;)
                                           (void)sync::sleep_until(task_ctx, sync::Clock::never());
                                       });
         std::lock_guard lock(mutex);
         tasks.push_back(std::move(*task));
       }});
  ASSERT_TRUE(server) << server.error();
  auto peer = testkit::UnixLineClient::connect(socket);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard lock(mutex);
    return tasks.size() == 1;
  }));
  EXPECT_TRUE((*server)->stop());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(tasks.front().join(sync::Context(sync::system_clock())));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
}

}  // namespace
}  // namespace kestrival
