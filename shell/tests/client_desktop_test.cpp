// The program itself in its desktop mode, in a temporary home under a private X server: the web
// processes it launches paint on the CPU with one raster thread unless the user chose otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client_program.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/shell/desktop_module.hpp"
#include "kestrival/shell/shell_config.hpp"
#include "kestrival/shell/window_request.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::shell {
namespace {

using testing_support::client_program;

// The environment of a web process that `parent` launched, once there is one.
std::optional<std::string> web_process_environment(pid_t parent) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto status = testkit::read_file(entry.path() / "status");
    if (status.find("\nPPid:\t" + std::to_string(parent) + "\n") == std::string::npos) continue;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || exe.filename() != "WebKitWebProcess") continue;
    // A process that is ending already reads as an empty environment, or not at all: wait for a
    // live one.
    auto environment = testkit::read_file(entry.path() / "environ");
    if (!environment.empty()) return environment;
  }
  return std::nullopt;
}

// The value of `name` in an environment block of NUL-ended "NAME=value" entries.
std::optional<std::string> variable(const std::string& environment, const std::string& name) {
  const std::string key = name + "=";
  for (std::size_t at = 0; at < environment.size();) {
    const auto end = environment.find('\0', at);
    const auto entry = environment.substr(at, end - at);
    if (entry.starts_with(key)) return entry.substr(key.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

const std::string main_title = "Kestrival 智能语音鼠标";

bool main_window_mapped(const std::string& display) {
  const auto window = testkit::server_window(display, main_title);
  return window && window->mapped;
}

// The client in the background, its output dropped.
auto start_quiet_client() {
  return process::Command(client_program())
      .stdout_mode(process::Stdio::Null)
      .stderr_mode(process::Stdio::Null)
      .spawn();
}

// Asks the client to exit and waits for its end, which has status 0.
void expect_exit_with_zero(process::Child& client) {
  ASSERT_EQ(::kill(client.id(), SIGTERM), 0);
  const sync::Context ctx(sync::system_clock());
  const auto status = client.wait(ctx.child(std::chrono::seconds(60)));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << process::display(*status);
}

// A private X server that the client's windows open on, and a temporary home. The server ends
// with its last client: a connection of the test's own keeps it while the test's short ones come
// and go before the client has connected. Where no server starts, `xvfb` is none and `why` says
// why: the test skips.
struct KeptDesktop {
  KeptDesktop() : xvfb(testkit::Xvfb::start(why)) {
    if (!xvfb) return;
    keeper = testkit::FocusedWindow::open(xvfb->display());
    env.set("DISPLAY", xvfb->display());
  }
  std::string why;
  std::unique_ptr<testkit::Xvfb> xvfb;
  std::unique_ptr<testkit::FocusedWindow> keeper;
  testkit::TempHome home;
  testkit::ScopedEnv env;
};

TEST(ClientDesktop, TheWebProcessesPaintOnTheCpuWithOneRasterThreadUnlessTheUserChose) {
  // The user's own values (or none) for the painting, then for GL's raster threads, and what the
  // web process is started with.
  const struct {
    const char* what;
    std::optional<std::string> users_painting, users_threads;
    std::string painting, threads;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, "1", "0"},
      {"painting through GL chosen", "0", std::nullopt, "0", "0"},
      {"raster threads chosen", std::nullopt, "4", "1", "4"},
  };
  const auto take = [](testkit::ScopedEnv& env, const char* name,
                       const std::optional<std::string>& users) {
    if (users)
      env.set(name, *users);
    else
      env.unset(name);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A server of the case's own: it ends with its last client, the killed program.
    std::string why;
    auto xvfb = testkit::Xvfb::start(why);
    if (!xvfb) GTEST_SKIP() << "no X server: " << why;
    testkit::TempHome home;
    testkit::ScopedEnv env;
    env.set("DISPLAY", xvfb->display());
    take(env, cpu_painting_variable, c.users_painting);
    take(env, software_gl_threads_variable, c.users_threads);
    const pid_t client = ::fork();
    if (client == 0) {
      ::setpgid(0, 0);
      const std::string program = client_program();
      ::execl(program.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
    ASSERT_GT(client, 0);
    std::optional<std::string> environment;
    (void)testkit::eventually(
        [&] {
          environment = web_process_environment(client);
          return environment.has_value();
        },
        std::chrono::seconds(60));
    ::kill(-client, SIGKILL);
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    ASSERT_TRUE(environment.has_value()) << "no web process was launched";
    EXPECT_EQ(variable(*environment, cpu_painting_variable), c.painting);
    EXPECT_EQ(variable(*environment, software_gl_threads_variable), c.threads);
  }
}

// An exit signal while the desktop client is still setting up ends it through the normal exit
// once its loop runs, with exit status 0: the signal is not left to end it on the spot.
TEST(ClientDesktop, AnExitSignalDuringTheSetUpEndsItWithZero) {
  std::string why;
  auto xvfb = testkit::Xvfb::start(why);
  if (!xvfb) GTEST_SKIP() << "no X server: " << why;
  testkit::TempHome home;
  testkit::ScopedEnv env;
  env.set("DISPLAY", xvfb->display());
  auto client = start_quiet_client();
  ASSERT_TRUE(client) << process::display(client.error());
  const auto lock = home.data_dir() / "kestrival" / "instance.lock";
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(lock); }));
  expect_exit_with_zero(*client);
}

// Closing the main window only hides it; on a desktop without a tray a second start is the way
// back: the running client shows its window again, and the second start says so and exits 0.
TEST(ClientDesktop, ASecondStartBringsTheHiddenWindowForward) {
  KeptDesktop desktop;
  if (!desktop.xvfb) GTEST_SKIP() << "no X server: " << desktop.why;
  ASSERT_TRUE(desktop.keeper);
  auto first = start_quiet_client();
  ASSERT_TRUE(first) << process::display(first.error());
  const auto main_mapped = [&] { return main_window_mapped(desktop.xvfb->display()); };
  ASSERT_TRUE(testkit::eventually(main_mapped, std::chrono::seconds(90)));
  // Set up (its close button hides the window) once a request brings its window forward: one
  // during the set-up is answered after it.
  ASSERT_TRUE(testkit::eventually(
      [&] {
        return ask_to_bring_forward(desktop.home.data_dir() / "kestrival" / "window.sock")
            .has_value();
      },
      std::chrono::seconds(90)));
  ASSERT_TRUE(testkit::request_close(desktop.xvfb->display(), main_title));
  ASSERT_TRUE(testkit::eventually([&] { return !main_mapped(); }));

  const sync::Context ctx(sync::system_clock());
  const auto second = process::Command(client_program()).output(ctx, 64 * 1024);
  ASSERT_TRUE(second) << process::display(second.error());
  EXPECT_EQ(second->status.code, 0) << second->stderr_bytes;
  EXPECT_NE(second->stdout_bytes.find("kestrival-client: already running for " +
                                      (desktop.home.data_dir() / "kestrival").string() +
                                      "; its window was brought forward"),
            std::string::npos)
      << second->stdout_bytes << second->stderr_bytes;
  // Shown by the time it answered; the X server maps it once the toolkit has flushed.
  EXPECT_TRUE(testkit::eventually(main_mapped));

  expect_exit_with_zero(*first);
}

// A second start while the first one is still setting up waits for its window and brings it
// forward: it says so and exits 0, and the first runs on.
TEST(ClientDesktop, ASecondStartDuringTheSetUpBringsTheWindowForward) {
  KeptDesktop desktop;
  if (!desktop.xvfb) GTEST_SKIP() << "no X server: " << desktop.why;
  ASSERT_TRUE(desktop.keeper);
  auto first = start_quiet_client();
  ASSERT_TRUE(first) << process::display(first.error());
  // Its lock taken: the start has begun, its engine and windows are still to come.
  ASSERT_TRUE(testkit::eventually([&] {
    return std::filesystem::exists(desktop.home.data_dir() / "kestrival" / "instance.lock");
  }));

  const sync::Context ctx(sync::system_clock());
  const auto second = process::Command(client_program()).output(ctx, 64 * 1024);
  ASSERT_TRUE(second) << process::display(second.error());
  EXPECT_EQ(second->status.code, 0) << second->stderr_bytes;
  EXPECT_NE(second->stdout_bytes.find("; its window was brought forward"), std::string::npos)
      << second->stdout_bytes << second->stderr_bytes;
  EXPECT_TRUE(testkit::eventually([&] { return main_window_mapped(desktop.xvfb->display()); }));

  expect_exit_with_zero(*first);
}

// A display that stops answering (a hung or suspended X server) keeps no quit past its bound:
// the teardown that waits on the display (the keyboard's connection, the windows) is cut off at
// the bound, which the client counts from the signal, and the process ends at once with 0.
TEST(ClientDesktop, AQuitWithItsDisplayStoppedEndsAtTheBound) {
  KeptDesktop desktop;
  if (!desktop.xvfb) GTEST_SKIP() << "no X server: " << desktop.why;
  ASSERT_TRUE(desktop.keeper);
  const auto log = desktop.home.home() / "client.log";
  const pid_t client = ::fork();
  if (client == 0) {
    ::setpgid(0, 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    // Ended at the bound, it leaves its threads unjoined by design: under the thread sanitizer
    // they are no leak to report (which would change its exit status).
    if (const char* tsan = std::getenv("TSAN_OPTIONS"))
      ::setenv("TSAN_OPTIONS", (std::string(tsan) + ":report_thread_leaks=0").c_str(), 1);
    const std::string program = client_program();
    ::execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(client, 0);
  // The server goes on before anything else of the test talks to it, the client (and its web
  // processes) only once it has been reaped or killed.
  struct Cleanup {
    pid_t client, server;
    bool reaped = false;
    ~Cleanup() {
      ::kill(server, SIGCONT);
      if (reaped) return;
      ::kill(-client, SIGKILL);
      ::kill(client, SIGKILL);
      ::waitpid(client, nullptr, 0);
    }
  } cleanup{client, desktop.xvfb->pid()};
  const auto main_mapped = [&] { return main_window_mapped(desktop.xvfb->display()); };
  ASSERT_TRUE(testkit::eventually(main_mapped, std::chrono::seconds(90)));
  // Its loop runs, after the set-up: it takes the close button's request and hides the window.
  ASSERT_TRUE(testkit::request_close(desktop.xvfb->display(), main_title));
  ASSERT_TRUE(testkit::eventually([&] { return !main_mapped(); }, std::chrono::seconds(90)));

  ASSERT_EQ(::kill(desktop.xvfb->pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(client, SIGTERM), 0);
  int status = 0;
  cleanup.reaped = testkit::eventually(
      [&] { return ::waitpid(client, &status, WNOHANG) == client; }, std::chrono::seconds(60));
  ASSERT_TRUE(cleanup.reaped) << "the client still runs 60 s after SIGTERM with its display "
                                 "stopped\n"
                              << testkit::read_file(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto text = testkit::read_file(log);
  EXPECT_NE(text.find("ms after the exit request (bound 5000 ms): the process ends now"),
            std::string::npos)
      << text;
}

// Beside an XEmbed tray (trayer, as older panels are) the icon docks there, and the start prints
// no GTK criticals.
TEST(ClientTray, BesideAnXEmbedTrayTheIconDocksAndTheStartPrintsNoCriticals) {
  if (!process::Command("trayer").program_path()) GTEST_SKIP() << "no trayer";
  KeptDesktop desktop;
  if (!desktop.xvfb) GTEST_SKIP() << "no X server: " << desktop.why;
  ASSERT_TRUE(desktop.keeper);
  const std::string& display = desktop.xvfb->display();
  // A desktop without a tray service: the icon goes to the XEmbed tray.
  desktop.env.unset("DBUS_SESSION_BUS_ADDRESS");
  auto tray = process::Command("trayer")
                  .args({"--edge", "top", "--align", "right"})
                  .stdout_mode(process::Stdio::Null)
                  .stderr_mode(process::Stdio::Null)
                  .spawn();
  ASSERT_TRUE(tray) << process::display(tray.error());
  ASSERT_TRUE(testkit::eventually([&] {
    const auto panel = testkit::server_window(display, "panel");
    return panel && panel->mapped;
  }));

  // Its standard error into a file, so that nothing it prints can fill a pipe.
  const auto errors = desktop.home.home() / "client.err";
  auto client =
      process::Command("/bin/sh")
          .args({"-c", "exec \"$0\" 2>\"$1\"", client_program().string(), errors.string()})
          .stdout_mode(process::Stdio::Null)
          .spawn();
  ASSERT_TRUE(client) << process::display(client.error());
  const bool docked = testkit::eventually(
      [&] { return testkit::embedded_window_shown(display, std::string(product_title)); },
      std::chrono::seconds(90));
  // The client takes in the dock's events before it ends.
  ASSERT_EQ(::kill(client->id(), SIGTERM), 0);
  const sync::Context ctx(sync::system_clock());
  const auto status = client->wait(ctx.child(std::chrono::seconds(60)));
  ASSERT_TRUE(status);
  EXPECT_TRUE(docked) << "the tray icon never showed in the tray";
  EXPECT_EQ(status->code, 0) << process::display(*status);
  const std::string printed = testkit::read_file(errors);
  EXPECT_EQ(printed.find("CRITICAL"), std::string::npos) << printed;
}

}  // namespace
}  // namespace kestrival::shell
