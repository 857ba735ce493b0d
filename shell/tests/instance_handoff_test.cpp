#include "kestrival/shell/instance_handoff.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "kestrival/shell/window_request.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/unix_listener.hpp"

namespace kestrival::shell {
namespace {

using Handed = Handoff::Outcome;

// A second start against a client in each of its phases, the client played by this test: its
// data folder's lock, its window requests' socket.
TEST(InstanceHandoff, EachPhaseOfTheRunningClientHasItsOutcome) {
  struct Case {
    const char* moment;
    // Puts the client in its phase; once the second start asks, `go_on` moves it on.
    std::function<void(std::optional<InstanceLock>& lock, WindowRequestServer& server)> phase;
    std::function<void(std::optional<InstanceLock>& lock, WindowRequestServer& server)> go_on;
    Handed outcome;
  };
  const auto shown = []() -> Result<void, std::string> { return {}; };
  const auto nothing = [](auto&, auto&) {};
  const Case cases[] = {
      {"during its set-up: the window, once set up", nothing,
       [&](auto&, WindowRequestServer& server) { server.running(shown); }, Handed::BroughtForward},
      {"running", [&](auto&, WindowRequestServer& server) { server.running(shown); }, nothing,
       Handed::BroughtForward},
      {"quitting: its end", [](auto&, WindowRequestServer& server) { server.quitting(); },
       [](std::optional<InstanceLock>& lock, auto&) { lock.reset(); }, Handed::Run},
      {"running, in no window",
       [](auto&, WindowRequestServer& server) {
         server.running([]() -> Result<void, std::string> { return fail(std::string("no")); });
       },
       nothing, Handed::NotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    testkit::TempDir dir;
    const auto folder = dir.path() / "data";
    std::optional<InstanceLock> lock(InstanceLock::acquire(folder).value());
    auto server = WindowRequestServer::start(folder / "window.sock");
    ASSERT_TRUE(server) << server.error();
    c.phase(lock, **server);
    auto handed = std::async(std::launch::async, [&] {
      return hand_off(folder, folder / "window.sock", std::chrono::seconds(60));
    });
    c.go_on(lock, **server);
    const auto outcome = handed.get();
    EXPECT_EQ(outcome.outcome, c.outcome) << outcome.reason;
    EXPECT_EQ(outcome.lock.has_value(), c.outcome == Handed::Run);
  }
}

// A running client whose window socket can never be (its path too long for a socket address, its
// folder on a file system without sockets) cannot be asked for its window: the second start says
// so at once, with the reason and where the window comes from, and waits for no end.
TEST(InstanceHandoff, AWindowSocketThatCanNeverBeEndsTheStartAtOnce) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> socket;
    std::string reason;
  };
  const Case cases[] = {
      {"a path longer than a socket address holds",
       [](const auto& folder) { return folder / std::string(120, 'w') / "window.sock"; },
       "socket path too long: "},
      {"a folder that takes no sockets (sysfs, as a FAT file system)",
       [](const auto&) { return std::filesystem::path("/sys/window.sock"); },
       "/sys takes no sockets: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    const auto folder = dir.path() / "data";
    const auto lock = InstanceLock::acquire(folder);
    ASSERT_TRUE(lock) << lock.error().text;
    const auto outcome = hand_off(folder, c.socket(folder), std::chrono::seconds(60));
    EXPECT_EQ(outcome.outcome, Handed::NotStarted) << outcome.reason;
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
    EXPECT_NE(outcome.reason.find("it cannot be asked for its window; its tray icon brings the "
                                  "window back"),
              std::string::npos)
        << outcome.reason;
    EXPECT_EQ(outcome.reason.find("did not end"), std::string::npos) << outcome.reason;
  }
}

// While it waits on a client that never answers, the interrupt ends the wait at once.
TEST(InstanceHandoff, AnInterruptEndsTheWaitOnAHungClient) {
  testkit::TempDir dir;
  const auto folder = dir.path() / "data";
  auto lock = InstanceLock::acquire(folder);
  ASSERT_TRUE(lock) << lock.error().text;
  const auto socket = folder / "window.sock";
  const int hung = testkit::listen_unix(socket);
  ASSERT_GE(hung, 0);
  int interrupt[2];
  ASSERT_EQ(::pipe(interrupt), 0);
  auto handed = std::async(std::launch::async, [&] {
    return hand_off(folder, socket, std::chrono::hours(1), interrupt[0]);
  });
  const int asking = ::accept(hung, nullptr, nullptr);  // the second start is waiting now
  ASSERT_GE(asking, 0);
  ASSERT_EQ(::write(interrupt[1], "x", 1), 1);
  const auto outcome = handed.get();
  EXPECT_EQ(outcome.outcome, Handed::Interrupted) << outcome.reason;
  for (const int fd : {asking, hung, interrupt[0], interrupt[1]})
    ::close(fd);
}

}  // namespace
}  // namespace kestrival::shell
