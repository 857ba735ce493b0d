// The keyboard's X connection lost: the post that meets the loss and every later one fail with
// it, and the process goes on, whatever the keyboard did before, however the connection went,
// and whether a toolkit (GTK, whose IO error handler ends the process) installed its Xlib
// handlers before or after the keyboard opened. The toolkit's own connection lost still ends the
// process as the toolkit says. Each case runs in a process of its own (Xlib's handlers are the
// process's).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/xvfb.hpp"
#include "xlib.hpp"

namespace kestrival::platform {
namespace {

// The process's socket descriptors.
std::set<int> sockets() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:"))
      found.insert(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// What GDK's IO error handler does: the process ends.
int toolkit_io_error(Display*) {
  std::_Exit(1);
}

enum class Before { Nothing, StringTyped, KeyHeld, Pasted };
enum class Loss { ServerGone, ConnectionKilled };
enum class Toolkit { Absent, AfterKeyboard, BeforeKeyboard };

struct Case {
  Before before;
  Loss loss;
  Toolkit toolkit;
};

std::string name_of(const Case& c) {
  const char* before[] = {"nothing", "a string typed", "a key held", "a paste"};
  const char* loss[] = {"server gone", "connection killed"};
  const char* toolkit[] = {"no toolkit", "toolkit after the keyboard",
                           "toolkit before the keyboard"};
  return std::string(before[static_cast<int>(c.before)]) + ", " + loss[static_cast<int>(c.loss)] +
         ", " + toolkit[static_cast<int>(c.toolkit)];
}

// The whole case in the death test's child; exits 0 when the keyboard kept its promise.
void run_case(const Case& c) {
  if (!x11::load_xlib()) std::_Exit(9);
  std::string why;
  auto server = testkit::Xvfb::start(why);
  if (!server) std::_Exit(10);
  auto window = testkit::FocusedWindow::open(server->display());
  Display* toolkit = nullptr;
  const auto open_toolkit = [&] {
    toolkit = x11::xlib().open_display(server->display().c_str());
    x11::xlib().set_io_error_handler(toolkit_io_error);
  };
  if (c.toolkit == Toolkit::BeforeKeyboard) open_toolkit();
  const std::set<int> before_keyboard = sockets();
  auto opened = X11Keyboard::open(server->display());
  if (!opened) std::_Exit(11);
  std::unique_ptr<X11Keyboard> keyboard = std::move(*opened);
  std::set<int> own = sockets();
  for (int fd : before_keyboard)
    own.erase(fd);
  if (own.size() != 1) std::_Exit(12);
  if (c.toolkit == Toolkit::AfterKeyboard) open_toolkit();

  bool done = true;
  switch (c.before) {
    case Before::Nothing:
      break;
    case Before::StringTyped:
      done =
          keyboard->post({KeyEventType::KeyDown, 0, key_flags::none, u"中文😀 typed"}).has_value();
      break;
    case Before::KeyHeld:
      done = keyboard->post({KeyEventType::KeyDown, 0x38, key_flags::shift, {}}).has_value();
      break;
    case Before::Pasted:
      done = keyboard->post({KeyEventType::KeyDown, 0x09, key_flags::command, {}}).has_value() &&
             keyboard->post({KeyEventType::KeyUp, 0x09, key_flags::command, {}}).has_value();
      break;
  }
  if (!done) std::_Exit(13);
  const std::string display = server->display();
  if (c.loss == Loss::ServerGone) {
    window.reset();
    server.reset();
  } else {
    ::shutdown(*own.begin(), SHUT_RDWR);
  }
  const std::string lost = "与 X 显示服务器 \"" + display + "\" 的连接已断开";
  for (int i = 0; i < 2; ++i) {
    const auto posted =
        keyboard->post({KeyEventType::KeyDown, 0, key_flags::none, u"之后 after 😀"});
    if (posted || posted.error() != lost) std::_Exit(20 + i);
  }
  keyboard.reset();
  std::_Exit(0);
}

TEST(X11KeyboardLostConnection, ThisPostAndTheNextFailAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (Before before : {Before::Nothing, Before::StringTyped, Before::KeyHeld, Before::Pasted}) {
    for (Loss loss : {Loss::ServerGone, Loss::ConnectionKilled}) {
      for (Toolkit toolkit : {Toolkit::Absent, Toolkit::AfterKeyboard, Toolkit::BeforeKeyboard}) {
        const Case c{before, loss, toolkit};
        EXPECT_EXIT(run_case(c), ::testing::ExitedWithCode(0), "") << name_of(c);
      }
    }
  }
}

// The toolkit's own connection lost still reaches its handler, in either order.
TEST(X11KeyboardLostConnection, TheToolkitsOwnConnectionLostIsTheToolkitsToHandle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool toolkit_first : {true, false}) {
    const auto run = [toolkit_first] {
      if (!x11::load_xlib()) std::_Exit(9);
      std::string why;
      auto server = testkit::Xvfb::start(why);
      if (!server) std::_Exit(10);
      const auto open_toolkit = [&] {
        Display* toolkit = x11::xlib().open_display(server->display().c_str());
        x11::xlib().set_io_error_handler(toolkit_io_error);
        return toolkit;
      };
      Display* toolkit = toolkit_first ? open_toolkit() : nullptr;
      auto keyboard = X11Keyboard::open(server->display());
      if (!keyboard) std::_Exit(11);
      if (!toolkit) toolkit = open_toolkit();
      (void)(*keyboard)->post({KeyEventType::KeyDown, 0, key_flags::none, u"x"});
      ::shutdown(ConnectionNumber(toolkit), SHUT_RDWR);
      x11::xlib().sync(toolkit, False);
      std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "") << toolkit_first;
  }
}

}  // namespace
}  // namespace kestrival::platform
