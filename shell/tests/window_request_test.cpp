/*
 * Checks that a second start can ask the running client, over a Unix socket, to bring its window
 * forward. The server answers each request by running a callback, and with the real callback that
 * work waits for the host's main thread, which the test has to pump itself. The cases cover the
 * good answer, the failures as the asker sees them, a request that is not known, what may lie at
 * the socket's path beforehand, and who removes the socket. Each test works in its own temporary
 * folder, so the paths never meet.
 */
#include "kestrival/shell/window_request.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "fake_host.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/unix_line_client.hpp"

namespace kestrival::shell {
namespace {

using namespace std::chrono_literals;

// A socket bound at `path`, listening when asked; closed at once unless listening (a killed
// client's socket file stays behind either way).
int bind_and_leave(const std::filesystem::path& path, bool listening = false) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies one byte less than the field holds: `address` starts zeroed, so the last byte stays the
  // terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    // The kernel completes connections to a listening socket without an accept, so a client gets
    // through and then waits for a reply that nobody writes.
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }
  ::close(fd);
  // Tells the caller there is nothing to close; a descriptor of 0 or more is the caller's to
  // close.
  return -1;
}

// A server past the client's start: each request runs `bring_forward`.
Result<std::unique_ptr<WindowRequestServer>, std::string> serving(
    const std::filesystem::path& socket, WindowRequestServer::BringForward bring_forward) {
  auto server = WindowRequestServer::start(socket);
  // Only a started server is given its callback; a failed start goes back with its error text for
  // the test to print.
  if (server) (*server)->running(std::move(bring_forward));
  return server;
}

// A second start's request, answered while the test's thread plays the host's main loop.
Result<void, AskError> ask_while_the_main_thread_runs(FakeHost& host,
                                                      const std::filesystem::path& socket) {
  // The request blocks until it is answered, and the answer needs this thread, so it must run on
  // another one. Without launch::async the call might be deferred: wait_for would then never
  // report ready and the loop below would not end.
  auto asked = std::async(std::launch::async, [&] { return ask_to_bring_forward(socket); });
  while (asked.wait_for(10ms) != std::future_status::ready)
    host.main_thread().run_pending();
  return asked.get();
}

TEST(WindowRequest, AHiddenMinimisedWindowComesForwardOnTheMainThread) {
  testkit::TempDir dir;
  FakeHost host;
  // Hidden and minimised at once, so unminimize and show both have something to change.
  host.add_window("main", {.visible = false, .minimized = true});
  auto server =
      serving(dir / "window.sock", [&host] { return bring_main_window_forward(host, 5s); });
  ASSERT_TRUE(server) << server.error();
  // Masked to the permission bits, the mode must be exactly 0600: group and others get nothing.
  EXPECT_EQ(
      std::filesystem::status(dir / "window.sock").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto answered = ask_while_the_main_thread_runs(host, dir / "window.sock");
  EXPECT_TRUE(answered) << answered.error().text;
  // The whole list is compared, so an extra host call or another order fails too.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(host.window("main").visible);
  EXPECT_TRUE(host.window("main").focused);
  // A later start is answered as well.
  host.add_window("main", {.visible = false});
  EXPECT_TRUE(ask_while_the_main_thread_runs(host, dir / "window.sock"));
  EXPECT_TRUE(host.window("main").visible);

  // `server` is a Result around a unique_ptr: this destroys the server itself and leaves the
  // Result in place.
  server->reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "window.sock")) << "the socket goes with the server";
}

// Each way the running client cannot bring its window forward is the second start's error, in
// time: then it says what it said before and exits as before.
TEST(WindowRequest, AClientThatCannotBeReachedOrDoesNotAnswerIsAnError) {
  testkit::TempDir dir;
  const auto socket = dir / "window.sock";
  {
    SCOPED_TRACE("nothing listens");
    const auto answered = ask_to_bring_forward(socket, 500ms);
    ASSERT_FALSE(answered);
    // Only the start of the text is fixed; what follows it is left open and printed on failure.
    EXPECT_TRUE(answered.error().text.starts_with("cannot reach " + socket.string()))
        << answered.error().text;
  }
  {
    SCOPED_TRACE("a listener that never answers (a hung client)");
    const int fd = bind_and_leave(socket, true);
    const auto answered = ask_to_bring_forward(socket, 300ms);
    ::close(fd);
    // Cleaned up before the assertions, since a failing ASSERT returns at once and would leave the
    // descriptor open.
    std::filesystem::remove(socket);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().text, "no answer from " + socket.string() + " within 300 ms");
    EXPECT_EQ(answered.error().kind, AskError::Kind::NoAnswer);
  }
  {
    SCOPED_TRACE("a main loop that has ended");
    FakeHost host;
    host.add_window("main", {});
    // Quitting before the request shows that an ended loop gets a kind of its own, apart from a
    // loop that is merely slow.
    host.main_thread().quit();
    auto server = serving(socket, [&host] { return bring_main_window_forward(host, 5s); });
    ASSERT_TRUE(server) << server.error();
    const auto answered = ask_to_bring_forward(socket);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, AskError::Kind::Quitting) << answered.error().text;
  }
  {
    SCOPED_TRACE("a main loop that does not run within the limit");
    FakeHost host;
    host.add_window("main", {});
    // Nothing pumps the main thread here, so the callback's 100 ms run out and the server still
    // replies: the kind is Refused, where the silent listener above gave NoAnswer.
    auto server = serving(socket, [&host] { return bring_main_window_forward(host, 100ms); });
    ASSERT_TRUE(server) << server.error();
    const auto answered = ask_to_bring_forward(socket);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().text, "error: its window did not come within 100 ms");
    EXPECT_EQ(answered.error().kind, AskError::Kind::Refused);
  }
}

TEST(WindowRequest, OnlyShowIsTaken) {
  testkit::TempDir dir;
  const auto socket = dir / "window.sock";
  int brought = 0;
  auto server = serving(socket, [&] {
    ++brought;
    return Result<void, std::string>{};
  });
  ASSERT_TRUE(server) << server.error();
  // A bare line client, because ask_to_bring_forward offers no way to send another request.
  auto peer = testkit::UnixLineClient::connect(socket);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->send_line("quit"));
  EXPECT_EQ(peer->read_line(), "error: unknown request");
  EXPECT_TRUE(peer->wait_closed());
  EXPECT_EQ(brought, 0);
}

// Whatever is left at the socket's place in the client's own folder is replaced, a link too
// (never followed: the other folder's client it leads to hears nothing, its socket stays); a
// folder there is nobody's leftover and stays. A second start never follows a link there either.
TEST(WindowRequest, WhatIsLeftAtItsPlaceIsReplacedAndNoLinkIsFollowed) {
  testkit::TempDir dir;
  const auto other = dir / "other";
  std::filesystem::create_directory(other);
  int other_brought = 0;
  // A live server at the far end of the link: if a link were followed, its counter would show it.
  auto other_server = serving(other / "window.sock", [&] {
    ++other_brought;
    return Result<void, std::string>{};
  });
  ASSERT_TRUE(other_server) << other_server.error();
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> leave;
  };
  const Case cases[] = {
      {"a socket of a killed client", [](const auto& p) { (void)bind_and_leave(p); }},
      {"a regular file", [](const auto& p) { std::ofstream(p) << "not a socket"; }},
      {"a link to another folder's socket",
       [&](const auto& p) { std::filesystem::create_symlink(other / "window.sock", p); }},
      {"a dangling link",
       [](const auto& p) { std::filesystem::create_symlink("/nonexistent", p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, own-1 to own-4, so nothing one case leaves can affect the next.
    const auto socket = dir / ("own-" + std::to_string(++n)) / "window.sock";
    std::filesystem::create_directory(socket.parent_path());
    c.leave(socket);
    // True for the two link cases. This must run before the server starts, which replaces the
    // link; even the link to a live socket has to be turned down.
    if (std::filesystem::is_symlink(socket)) {
      const auto asked = ask_to_bring_forward(socket);
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error().text, socket.string() + " is not a socket");
    }
    int brought = 0;
    auto server = serving(socket, [&] {
      ++brought;
      return Result<void, std::string>{};
    });
    ASSERT_TRUE(server) << server.error();
    // symlink_status looks at the entry itself; plain status would follow a surviving link and
    // report the other folder's socket.
    EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(socket)));
    EXPECT_TRUE(ask_to_bring_forward(socket));
    EXPECT_EQ(brought, 1);
  }
  EXPECT_EQ(other_brought, 0);
  EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(other / "window.sock")));

  const auto folder_there = dir / "folder" / "window.sock";
  std::filesystem::create_directories(folder_there);
  const auto refused = serving(folder_there, [] { return Result<void, std::string>{}; });
  ASSERT_FALSE(refused);
  // 98 is Linux's number for EADDRINUSE, which bind gives when the path already exists.
  EXPECT_EQ(refused.error(), "Address already in use (os error 98)");
  EXPECT_TRUE(std::filesystem::is_directory(folder_there));
}

// The socket goes with its server, but never one that took its place meanwhile.
TEST(WindowRequest, TheServerRemovesOnlyItsOwnSocket) {
  testkit::TempDir dir;
  const auto socket = dir / "window.sock";
  const auto ok = [] { return Result<void, std::string>{}; };
  auto first = serving(socket, ok);
  ASSERT_TRUE(first) << first.error();
  first->reset();
  // With symlink_status even a dangling link would count as existing, so the path must be truly
  // empty.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));

  auto second = serving(socket, ok);
  ASSERT_TRUE(second) << second.error();
  auto third = serving(socket, ok);  // takes the place
  ASSERT_TRUE(third) << third.error();
  // The path now belongs to the third server, though the second one once bound the same name; its
  // end must leave the file alone.
  second->reset();
  EXPECT_TRUE(ask_to_bring_forward(socket)) << "the third's socket stays";
}

}  // namespace
}  // namespace kestrival::shell
