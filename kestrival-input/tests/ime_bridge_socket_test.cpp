// The bridge's socket file, its folder and who may connect.
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "ime_bridge_fixture.hpp"
#include "kestrival/base/accept_backoff.hpp"
#include "kestrival/input/ime/wire.hpp"
#include "kestrival/testkit/descriptor_limit.hpp"
#include "kestrival/testkit/log_capture.hpp"

namespace kestrival::input::ime {
namespace {

using testkit::UnixLineClient;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// A socket file nobody listens on any more, as a crashed run leaves it.
void leave_stale_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Sets the process's umask for the scope.
struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

using ImeBridgeSocket = ImeBridgeFixture;

TEST_F(ImeBridgeSocket, AStaleSocketIsReplacedByAnOwnerOnlyOne) {
  leave_stale_socket(socket_path());
  ScopedUmask permissive(0);
  start();
  auto client = connect_first();
  const mode_t mode = mode_of(socket_path());
  EXPECT_TRUE(S_ISSOCK(mode));
  EXPECT_EQ(mode & 07777, 0600u);
}

// The names in `folder` that had their attributes (a mode among them) changed since `watch`
// began, by reading its queued inotify events.
std::vector<std::string> attributes_changed(int watch) {
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_ATTRIB) != 0 && event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// The socket file is owner-only from its creation. A mode change through the path afterwards
// would follow whatever stands there by then: a link to another file, put in by another user.
TEST_F(ImeBridgeSocket, NoModeIsChangedThroughThePath) {
  ScopedUmask permissive(0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_ATTRIB), 0);
  start();
  auto client = connect_first();
  EXPECT_EQ(attributes_changed(watch), std::vector<std::string>{});
  ::close(watch);
  EXPECT_EQ(mode_of(socket_path()) & 07777, 0600u);
}

TEST_F(ImeBridgeSocket, ANamedFolderOthersCouldChangeIsRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    bool foreign_owner;
    const char* error;
  };
  const Case cases[] = {
      {"writable by everyone", 0777, false, "socket folder is writable by other users"},
      {"writable by its group", 0770, false, "socket folder is writable by other users"},
      {"sticky and writable by everyone", 01777, false, "socket folder is writable by other users"},
      {"another user's", 0700, true, "socket folder belongs to another user"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign_owner && ::geteuid() != 0) continue;  // only root can give a folder away
    const auto folder = dir / ("named-" + std::to_string(++n));
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const auto path = folder / "ime.sock";
    testkit::LogCapture log("kestrival_input=warn");
    sync::Context run = bridge_ctx.child();
    start_other(run, {path, false});
    const std::string warning = "failed to bind IME IPC socket " + path.string() + ": " + c.error;
    EXPECT_TRUE(testkit::eventually([&] { return !log.lines_with(warning).empty(); }));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(mode_of(folder) & 07777, c.mode) << "a folder the user named is left as it is";
    run.stop();
    ASSERT_TRUE(testkit::eventually([] { return !thread_live("ime-server"); }));
  }
}

TEST_F(ImeBridgeSocket, ANamedFolderUnderOneOthersCouldChangeIsRefused) {
  struct Case {
    const char* name;
    mode_t mode;  // of the folder above the named one
    bool foreign_owner;
    const char* error;  // after the folder above; none: the socket listens
  };
  const Case cases[] = {
      {"writable by everyone", 0777, false, " is writable by other users"},
      {"writable by its group", 0775, false, " is writable by other users"},
      {"another user's", 0755, true, " belongs to another user"},
      {"sticky and writable by everyone", 01777, false, nullptr},
      {"this user's, writable by nobody else", 0755, false, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign_owner && ::geteuid() != 0) continue;  // only root can give a folder away
    const auto above = dir / ("above-" + std::to_string(++n));
    std::filesystem::create_directories(above / "named");
    ASSERT_EQ(::chmod((above / "named").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(above.c_str(), 65534, 65534), 0);
    }
    const auto path = above / "named" / "ime.sock";
    testkit::LogCapture log("kestrival_input=warn");
    sync::Context run = bridge_ctx.child();
    start_other(run, {path, false});
    if (c.error) {
      const std::string warning = "failed to bind IME IPC socket " + path.string() +
                                  ": socket folder's ancestor " + above.string() + c.error;
      EXPECT_TRUE(testkit::eventually([&] { return !log.lines_with(warning).empty(); }));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    } else {
      EXPECT_TRUE(UnixLineClient::connect_when_listening(path));
    }
    run.stop();
    ASSERT_TRUE(testkit::eventually([] { return !thread_live("ime-server"); }));
  }
}

// A link on the way is judged where it stands, not only by where it leads: in a folder others
// may write, a link that is not sticky there, or not this user's, can be swapped for another.
TEST_F(ImeBridgeSocket, ALinkOnTheWayIsCheckedWhereItStands) {
  struct Case {
    const char* name;
    mode_t above_mode;  // of the folder holding the link
    bool foreign_link;  // the link belongs to another user
    const char* error;  // after "failed to bind ... : "; "{above}" and "{link}" stand for paths
  };
  const Case cases[] = {
      {"in a folder everyone may write", 0777, false,
       "socket folder's ancestor {above} is writable by other users"},
      {"another user's, in a sticky folder", 01777, true,
       "socket path's link {link} belongs to another user"},
      {"this user's, in a sticky folder", 01777, false, nullptr},
  };
  const auto target = dir / "private";
  std::filesystem::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign_link && ::geteuid() != 0) continue;  // only root can give a link away
    const auto above = dir / ("shared-" + std::to_string(++n));
    std::filesystem::create_directory(above);
    ASSERT_EQ(::chmod(above.c_str(), c.above_mode), 0);
    const auto link = above / "link";
    std::filesystem::create_directory_symlink(target, link);
    if (c.foreign_link) {
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }
    const auto path = link / "ime.sock";
    testkit::LogCapture log("kestrival_input=warn");
    sync::Context run = bridge_ctx.child();
    start_other(run, {path, false});
    if (c.error) {
      std::string error = c.error;
      if (auto at = error.find("{above}"); at != std::string::npos)
        error.replace(at, 7, above.string());
      if (auto at = error.find("{link}"); at != std::string::npos)
        error.replace(at, 6, link.string());
      const std::string warning = "failed to bind IME IPC socket " + path.string() + ": " + error;
      EXPECT_TRUE(testkit::eventually([&] { return !log.lines_with(warning).empty(); }));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target / "ime.sock")));
    } else {
      EXPECT_TRUE(UnixLineClient::connect_when_listening(path));
    }
    run.stop();
    ASSERT_TRUE(testkit::eventually([] { return !thread_live("ime-server"); }));
  }
}

// Out of descriptors, the server logs the failed accept and tries again after its pause, which
// doubles while the shortage lasts (one try per pause, never a spin); the connection it then
// accepts needs no descriptor beyond its socket. The process carries on.
TEST_F(ImeBridgeSocket, RunningOutOfDescriptorsFailsOnlyWhatCannotGoOn) {
  testkit::LogCapture log("kestrival_input=debug");
  start();
  auto first = connect_first();
  settle(2, 0);  // every thread waits, the server on its descriptor with its wake-up made
  std::optional<testkit::DescriptorLimit> limit(std::in_place, 1);
  auto starved = UnixLineClient::connect(socket_path());  // takes the one descriptor left
  ASSERT_TRUE(starved);
  // The warning is the error alone; the pause is a debug line of its own.
  constexpr std::string_view failed = "IME IPC accept error: Too many open files (os error 24)\n";
  EXPECT_TRUE(testkit::eventually([&] { return !log.lines_with(failed).empty(); }));
  settle(2, 0);  // the server pauses; the first connection's writer waits
  const auto pause = AcceptBackoff::first_pause;
  // No SCOPED_TRACE here: the undefined-behaviour sanitizer checks the type of a stream's first
  // use through a pipe, which it cannot open while no descriptor is left (a false report). The
  // try's number goes into the failure messages only.
  for (int tries = 1; tries <= 3; ++tries) {
    const auto retrying_in = [&](std::chrono::milliseconds ms) {
      return log.lines_with(fmt::format("IME IPC accept: retrying in {} ms\n", ms.count())).size();
    };
    EXPECT_EQ(log.lines_with(failed).size(), static_cast<std::size_t>(tries)) << "try " << tries;
    EXPECT_EQ(retrying_in(pause * (1 << (tries - 1))), 1U) << "try " << tries;
    if (tries == 3) break;
    clock.advance(pause * (1 << (tries - 1)) - std::chrono::milliseconds(1));
    settle(2, 0);
    EXPECT_EQ(log.lines_with(failed).size(), static_cast<std::size_t>(tries))
        << "still pausing, try " << tries;
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(testkit::eventually([&] { return retrying_in(pause * (1 << tries)) == 1; }))
        << "try " << tries;
    settle(2, 0);
  }

  // One descriptor for the accepted connection: all it takes.
  limit.reset();
  limit.emplace(1);
  clock.advance(pause * 4);
  ASSERT_TRUE(testkit::eventually([&] {
    return !log.lines_with("KestrivalIME.app connected to IPC bridge (conn #2)").empty();
  }));
  bridge->update_partial(1, "x");
  EXPECT_EQ(starved->read_line(), partial_line(1, "x"));
  limit.reset();
  EXPECT_TRUE(bridge->status().connected);
}

// Idle input-method connections held by another process: `count` of them, opened at once after
// fork and kept until the parent writes to `control`; then it reports on `report` how many are
// still open. Only system calls run in the child, as a forked threaded process must.
struct IdleConnections {
  IdleConnections(const std::filesystem::path& path, int count)
      : fds(static_cast<std::size_t>(count)) {
    EXPECT_EQ(::pipe(control), 0);
    EXPECT_EQ(::pipe(report), 0);
    const sockaddr_un address = address_of(path);
    pid = ::fork();
    if (pid == 0) run_child(address);
    ::close(control[0]);
    ::close(report[1]);
  }
  ~IdleConnections() {
    ::close(control[1]);
    ::close(report[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }

  // How many connections the child could open, once it has tried them all.
  int opened() { return read_count(); }
  // How many are still open now: none has been closed or sent anything.
  int still_open() {
    const char go = 'c';
    EXPECT_EQ(::write(control[1], &go, 1), 1);
    return read_count();
  }

  int read_count() {
    int n = -1;
    EXPECT_EQ(::read(report[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
    return n;
  }

  [[noreturn]] void run_child(const sockaddr_un& address) {
    ::close(control[1]);
    ::close(report[0]);
    int opened = 0;
    for (pollfd& p : fds) {
      p = {::socket(AF_UNIX, SOCK_STREAM, 0), POLLIN, 0};
      if (::connect(p.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ++opened;
      }
    }
    (void)!::write(report[1], &opened, sizeof opened);
    char go = 0;
    (void)!::read(control[0], &go, 1);
    const int ready = ::poll(fds.data(), fds.size(), 0);
    const int open = ready < 0 ? -1 : opened - ready;
    (void)!::write(report[1], &open, sizeof open);
    (void)!::read(control[0], &go, 1);  // until the parent is done
    ::_exit(0);
  }

  std::vector<pollfd> fds;  // made before the fork: the child allocates nothing
  int control[2] = {-1, -1};
  int report[2] = {-1, -1};
  pid_t pid = -1;
};

// Each connection costs the bridge its socket and nothing more: under a limit of 1024
// descriptors, 600 idle input methods are all served, the newest is current, and stopping the
// bridge ends every connection's threads while the peers still hold their ends.
TEST_F(ImeBridgeSocket, SixHundredIdleConnectionsUnderALimitOf1024AreAllServed) {
  constexpr int kConnections = 600;
  testkit::LogCapture log("kestrival_input=debug");
  start();
  ASSERT_TRUE(
      testkit::eventually([&] { return !log.lines_with("IME IPC server listening at").empty(); }));
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  ASSERT_LT(lowest_free, 100);
  testkit::DescriptorLimit limit(1024 - static_cast<rlim_t>(lowest_free));

  IdleConnections idle(socket_path(), kConnections - 1);
  ASSERT_EQ(idle.opened(), kConnections - 1);
  auto newest = UnixLineClient::connect(socket_path());
  ASSERT_TRUE(newest);
  const std::string last = "(conn #" + std::to_string(kConnections) + ")";
  // Six hundred connections' threads start one by one: under the thread sanitizer on a loaded
  // machine that alone took more than a minute.
  ASSERT_TRUE(testkit::eventually(
      [&] { return !log.lines_with("KestrivalIME.app connected to IPC bridge " + last).empty(); },
      std::chrono::seconds(150)));

  bridge->update_partial(1, "x");
  EXPECT_EQ(newest->read_line(), partial_line(1, "x")) << "the newest connection is current";
  ASSERT_TRUE(newest->send_line(R"({"type":"active","active":true})"));
  EXPECT_TRUE(testkit::eventually([&] { return bridge->status().active; }));
  EXPECT_EQ(idle.still_open(), kConnections - 1);
  EXPECT_EQ(log.lines_with("disconnected").size(), 0u);
  EXPECT_EQ(log.lines_with("IME IPC").size(), 1u) << "no error: only the listening line";

  bridge_ctx.stop();
  EXPECT_TRUE(testkit::eventually(
      [] {
        const auto live = sync::live_threads();
        return std::none_of(live.begin(), live.end(), [](const std::string& name) {
          return name.starts_with("ime-conn") || name.starts_with("ime-write");
        });
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(newest->wait_closed());
}

TEST_F(ImeBridgeSocket, OnlyASocketIsEverRemoved) {
  std::ofstream(dir / "target") << "keep me";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a regular file", [](const auto& p) { std::ofstream(p) << "user data"; }},
      {"a link to a file",
       [&](const auto& p) { std::filesystem::create_symlink(dir / "target", p); }},
      {"a dangling link",
       [](const auto& p) { std::filesystem::create_symlink("/nonexistent", p); }},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / ("taken-" + std::to_string(++n));
    c.make(path);
    const auto before = std::filesystem::symlink_status(path).type();
    testkit::LogCapture log("kestrival_input=warn");
    sync::Context run = bridge_ctx.child();
    start_other(run, {path, false});
    const std::string warning =
        "failed to bind IME IPC socket " + path.string() + ": Address already in use (os error 98)";
    EXPECT_TRUE(testkit::eventually([&] { return !log.lines_with(warning).empty(); }));
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << "left as it was";
    run.stop();
    ASSERT_TRUE(testkit::eventually([] { return !thread_live("ime-server"); }));
  }
  std::ifstream kept(dir / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

// The bridge's stop takes its socket file with it, the application's and one the user named.
TEST_F(ImeBridgeSocket, TheSocketGoesWithTheBridge) {
  start();
  ASSERT_TRUE(UnixLineClient::connect_when_listening(socket_path()));
  const auto app = dir / "app" / "ime.sock";
  sync::Context app_run = bridge_ctx.child();
  start_other(app_run, {app, true});
  ASSERT_TRUE(UnixLineClient::connect_when_listening(app));
  bridge->stop(root);
  others.back().stop(root);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(app)));
}

TEST_F(ImeBridgeSocket, FoldersAreOwnerOnly) {
  ScopedUmask permissive(0);
  // A folder named by the user is created when missing, with its missing ancestors.
  const auto named = dir / "a" / "b" / "ime.sock";
  start(no_restore_pause(), SocketLocation{named, false});
  ASSERT_TRUE(UnixLineClient::connect_when_listening(named));
  EXPECT_EQ(mode_of(dir / "a") & 07777, 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b") & 07777, 0700u);

  // The application's own folder is made owner-only even when it was there before.
  const auto app = dir / "app";
  std::filesystem::create_directory(app);
  ::chmod(app.c_str(), 0755);
  sync::Context second = bridge_ctx.child();
  start_other(second, {app / "ime.sock", true});
  ASSERT_TRUE(UnixLineClient::connect_when_listening(app / "ime.sock"));
  EXPECT_EQ(mode_of(app) & 07777, 0700u);
}

TEST_F(ImeBridgeSocket, AnAppFolderThatCannotBeMadePrivateGetsNoSocket) {
  const auto target = dir / "elsewhere";
  std::filesystem::create_directory(target);
  std::filesystem::create_symlink(target, dir / "linked");
  testkit::LogCapture log("kestrival_input=warn");
  start(no_restore_pause(), SocketLocation{dir / "linked" / "ime.sock", true});
  EXPECT_TRUE(testkit::eventually([&] {
    return !log.lines_with("failed to bind IME IPC socket " +
                           (dir / "linked" / "ime.sock").string())
                .empty();
  }));
  EXPECT_FALSE(std::filesystem::exists(target / "ime.sock"));
}

TEST_F(ImeBridgeSocket, WithoutAServerEveryCommitFailsAtOnce) {
  const auto too_long = dir / std::string(120, 'x');
  testkit::LogCapture log("kestrival_input=warn");
  Timings t = no_restore_pause();
  t.session_start = 0ms;
  start(t, SocketLocation{too_long, false});
  EXPECT_TRUE(testkit::eventually([&] {
    return !log.lines_with("failed to bind IME IPC socket " + too_long.string() +
                           ": path must be shorter than SUN_LEN")
                .empty();
  }));
  EXPECT_FALSE(thread_live("ime-server")) << "no retry follows";
  auto ctx = testkit::real_time_limit();
  EXPECT_TRUE(bridge->begin_session(ctx, 1));
  bool sent = false;
  EXPECT_FALSE(bridge->commit_and_restore(ctx, 1, "x", [&] { sent = true; }));
  EXPECT_FALSE(sent) << "nothing was sent";
  EXPECT_EQ(port.current_id(), kAbc) << "restored all the same";
  EXPECT_FALSE(bridge->status().connected);
}

// In a child process: drops to `uid`, connects to `address` and reports how the server
// answered as its exit status. Only async-signal-safe calls after fork.
[[noreturn]] void connect_as(uid_t uid, const sockaddr_un& address) {
  enum : int { Closed = 0, NoDrop = 10, NoConnect = 11, GotBytes = 12, Silent = 13 };
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(NoDrop);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    _exit(NoConnect);
  }
  const char hello[] = "{\"type\":\"hello\",\"active\":true}\n";
  (void)::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
  ::alarm(10);  // a server that keeps the connection open ends the child by SIGALRM
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  if (got > 0) _exit(GotBytes);
  _exit(got == 0 || errno == ECONNRESET ? Closed : Silent);
}

TEST_F(ImeBridgeSocket, APeerOfAnotherUserIsClosedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another user id";
  constexpr uid_t kNobody = 65534;
  testkit::LogCapture log("kestrival_input=info");
  Timings t = no_restore_pause();
  t.session_start = 0ms;
  start(t);
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(socket_path()); }));
  ASSERT_TRUE(bridge->begin_session(testkit::real_time_limit(), 3));
  bridge->update_partial(3, "private words");
  // Opened for this test only: the folder and the socket would keep another user out by
  // themselves, and what is under test here is the check behind them.
  for (auto folder = dir.path(); folder != home.home().parent_path(); folder = folder.parent_path())
    ::chmod(folder.c_str(), 0711);
  ::chmod(socket_path().c_str(), 0666);

  const sockaddr_un address = address_of(socket_path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) connect_as(kNobody, address);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the connection stayed open (signal " << WTERMSIG(status)
                                 << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no drop, 11 no connect, 12 got bytes, 13 no close";
  EXPECT_EQ(log.lines_with("IME IPC connection refused: peer uid 65534 is not this user").size(),
            1u);
  EXPECT_FALSE(bridge->status().connected);
  EXPECT_FALSE(bridge->status().active);

  auto own = UnixLineClient::connect_when_listening(socket_path());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->read_line(), session_start_line(3));
  EXPECT_EQ(own->read_line(), partial_line(3, "private words"));
  EXPECT_EQ(log.lines_with("KestrivalIME.app connected to IPC bridge (conn #1)").size(), 1u)
      << "the refused peer was never counted";
}

}  // namespace
}  // namespace kestrival::input::ime
