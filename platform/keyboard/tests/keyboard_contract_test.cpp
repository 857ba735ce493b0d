// The keyboard port's contract, one table run on each backend: the recording fake the engine's
// tests use, the X11 keyboard on a display of the test's own (Xvfb), and the Wayland keyboard in
// a headless sway of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/platform/keyboard.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/platform/keyboard/wayland_wtype.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/backend_contract.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/sway_session.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::platform {
namespace {

// The recording fake: what the focused application would type is the strings its posted
// key-down events carry.
class RecordingBackend {
 public:
  static constexpr const char* kName = "Recording";
  bool start(std::string&) { return true; }
  Keyboard& keyboard() { return keyboard_; }
  // Ignores the expected text: post() records before it returns, so there is nothing to wait for.
  std::string typed(const std::string&) {
    std::u16string units;
    // The test posts the same string on the key-up, so counting both directions would double the
    // text.
    for (const KeyEvent& event : keyboard_.posted_events())
      if (event.type == KeyEventType::KeyDown) units += event.unicode;
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      // Joins a surrogate pair into one code point, since each half encoded alone would not be
      // valid UTF-8. For 😀 the units are D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200
      // is 0xF600, plus 0x10000 is U+1F600. The bound on i + 1 keeps a high half at the very end
      // from reading past the string.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
      }
      text::append_utf8(out, c);
    }
    return out;
  }

 private:
  // Declared before the keyboard, whose constructor takes it: members are initialised in this
  // order.
  sync::ManualClock clock_;
  RecordingKeyboard keyboard_{clock_};
};

// The X11 keyboard: what a focused window on the display reads.
class X11Backend {
 public:
  static constexpr const char* kName = "X11";
  bool start(std::string& why) {
    // The window and the keyboard both connect to this server's display, so it has to be up first.
    // Each step that fails leaves its reason in `why` for the caller.
    server_ = testkit::Xvfb::start(why);
    if (!server_) return false;
    window_ = testkit::FocusedWindow::open(server_->display());
    if (!window_) {
      why = "cannot open a window on " + server_->display();
      return false;
    }
    auto keyboard = X11Keyboard::open(server_->display());
    if (!keyboard) {
      why = display(keyboard.error());
      return false;
    }
    keyboard_ = std::move(*keyboard);
    return true;
  }
  Keyboard& keyboard() { return *keyboard_; }
  // Waits by UTF-8 byte count, not by content, and drops the wait's result: wrong or short text
  // comes back as it is and shows up in the caller's comparison.
  std::string typed(const std::string& expected) {
    (void)window_->read_until([&] { return window_->text().size() >= expected.size(); });
    return window_->text();
  }
  // Closes both clients of the display while the server still runs; server_ itself is destroyed
  // only after this body.
  ~X11Backend() {
    keyboard_.reset();
    window_.reset();
  }

 private:
  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<testkit::FocusedWindow> window_;
  std::unique_ptr<X11Keyboard> keyboard_;
};

// The Wayland keyboard: what a focused native Wayland terminal's raw tty reads.
class WaylandBackend {
 public:
  static constexpr const char* kName = "Wayland";
  bool start(std::string& why) {
    session_ = testkit::SwaySession::start(why);
    if (!session_) return false;
    file_ = std::filesystem::path(session_->runtime_dir()) / "typed";
    auto terminal = session_->start_terminal("foot", "contract", file_);
    if (!terminal) {
      why = terminal.error();
      return false;
    }
    terminal_ = std::move(*terminal);
    auto keyboard = WaylandKeyboard::open({session_->wayland_display(), session_->runtime_dir()});
    if (!keyboard) {
      why = keyboard.error();
      return false;
    }
    keyboard_ = std::move(*keyboard);
    return true;
  }
  Keyboard& keyboard() { return *keyboard_; }
  // The file is read afresh on each try, and `text` lives outside the lambda so that the last read
  // survives when the wait gives up. A partial result then reaches the comparison instead of an
  // empty one.
  std::string typed(const std::string& expected) {
    std::string text;
    (void)testkit::eventually([&] {
      text = testkit::read_file(file_);
      return text.size() >= expected.size();
    });
    return text;
  }

 private:
  // Members are destroyed in reverse order, so the keyboard and the terminal go before the session
  // they run in.
  std::unique_ptr<testkit::SwaySession> session_;
  std::optional<process::Child> terminal_;
  std::filesystem::path file_;
  std::unique_ptr<WaylandKeyboard> keyboard_;
};

template <class Backend>
using KeyboardContract = testkit::BackendContract<Backend>;

using Backends = ::testing::Types<RecordingBackend, X11Backend, WaylandBackend>;
TYPED_TEST_SUITE(KeyboardContract, Backends, testkit::BackendNames);

TYPED_TEST(KeyboardContract, AFreshKeyboardMayPostAndListen) {
  Keyboard& keyboard = this->backend_.keyboard();
  EXPECT_TRUE(keyboard.is_trusted());
  // The answer is an optional, so it is compared with true: a plain truth test would also pass for
  // an optional that holds false.
  EXPECT_EQ(keyboard.is_trusted_with_prompt(), true);
  EXPECT_EQ(keyboard.listen_access(), ListenAccess::Granted);
}

TYPED_TEST(KeyboardContract, CreatedEventsCarryTheirCodeAndDirectionOnly) {
  Keyboard& keyboard = this->backend_.keyboard();
  // V, left Command, Return, F1, right Option, and a code no key has.
  for (const std::uint16_t code : {0x09, 0x37, 0x24, 0x7A, 61, 0x7F}) {
    for (const bool down : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (down ? " down" : " up"));
      const KeyEventType type = down ? KeyEventType::KeyDown : KeyEventType::KeyUp;
      const auto event = keyboard.create_event(code, down);
      ASSERT_TRUE(event.has_value());
      // The code no key has still yields an event, and both flags and string start empty: a caller
      // that wants a modifier or text sets it on the event afterwards.
      EXPECT_EQ(*event, (KeyEvent{type, code, key_flags::none, {}}));
    }
  }
}

TYPED_TEST(KeyboardContract, StringsArriveIntactAndInTheOrderPosted) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii with capitals", u"Hello, World!", "Hello, World!"},
      {"latin-1 and repeats", u"café aa", "café aa"},
      {"chinese", u"你好，世界。", "你好，世界。"},
      {"emoji as surrogate pairs", u"ok 😀👍", "ok 😀👍"},
  };
  Keyboard& keyboard = this->backend_.keyboard();
  // A backend's text grows over the whole test and is never cleared, so each case compares
  // everything so far: after the second one, "Hello, World!café aa". This also catches late or
  // reordered text from an earlier case.
  std::string all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a string present, key code 0 must not be typed as a key of its own, and the key-up
    // carrying the same string must add nothing.
    KeyEvent down{KeyEventType::KeyDown, 0, key_flags::none, c.units};
    KeyEvent up = down;
    up.type = KeyEventType::KeyUp;
    keyboard.post(down);
    keyboard.post(up);
    all += c.expected;
    EXPECT_EQ(this->backend_.typed(all), all);
  }
}

}  // namespace
}  // namespace kestrival::platform
