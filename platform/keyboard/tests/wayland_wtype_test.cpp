// The Wayland session's keyboard in a headless sway of the test's own: what a native Wayland
// terminal (foot) and an Xwayland one (xterm) read on their raw ttys, and how a compositor
// without the virtual keyboard (a wtype that says so) fails the virtual keyboard.
#include "kestrival/platform/keyboard/wayland_wtype.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/platform/keyboard/wayland_session.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"
#include "kestrival/testkit/sway_session.hpp"

namespace kestrival::platform {
namespace {

namespace stdfs = std::filesystem;

KeyEvent key(KeyEventType type, std::uint16_t code, std::uint64_t flags = key_flags::none,
             std::u16string unicode = {}) {
  return KeyEvent{type, code, flags, std::move(unicode)};
}

// Posts the key-down and key-up of one key.
void press(Keyboard& keyboard, std::uint16_t code, std::uint64_t flags = key_flags::none) {
  ASSERT_TRUE(keyboard.post(key(KeyEventType::KeyDown, code, flags)).has_value());
  ASSERT_TRUE(keyboard.post(key(KeyEventType::KeyUp, code, flags)).has_value());
}

// What `file` holds once it holds `expected`'s length (or the wait gave up).
std::string typed(const stdfs::path& file, const std::string& expected) {
  std::string text;
  (void)testkit::eventually([&] {
    text = testkit::read_file(file);
    return text.size() >= expected.size();
  });
  return text;
}

// The keyboard the client uses in a Wayland session with Xwayland.
std::unique_ptr<Keyboard> session_keyboard(const testkit::SwaySession& session) {
  auto x11 = X11Keyboard::open(session.x_display());
  EXPECT_TRUE(x11.has_value());
  auto wayland = WaylandKeyboard::open({session.wayland_display(), session.runtime_dir()});
  EXPECT_TRUE(wayland.has_value()) << wayland.error();
  if (!x11 || !wayland) return nullptr;
  return WaylandSessionKeyboard::create(std::move(*x11), std::move(*wayland), session.x_display());
}

class WaylandKeyboardInSway : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    session_ = testkit::SwaySession::start(why);
    ASSERT_NE(session_, nullptr) << why;
    file_ = stdfs::path(session_->runtime_dir()) / "typed";
    auto terminal = session_->start_terminal(GetParam(), "target", file_);
    ASSERT_TRUE(terminal.has_value()) << terminal.error();
    terminal_ = std::move(*terminal);
    keyboard_ = session_keyboard(*session_);
    ASSERT_NE(keyboard_, nullptr);
  }
  std::string typed(const std::string& expected) const { return platform::typed(file_, expected); }
  // Sets the session's primary selection as another Wayland client would.
  void set_primary(const std::string& text) const {
    process::Command copy("wl-copy");
    copy.args({"--primary", text});
    for (const auto& [name, value] : session_->client_env())
      copy.env(name, value);
    const sync::Context ctx = sync::Context(sync::system_clock()).child(testkit::kWaitLimit);
    auto done = copy.stdout_mode(process::Stdio::Null).stderr_mode(process::Stdio::Null).spawn();
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->wait(ctx).has_value());
  }

  std::unique_ptr<testkit::SwaySession> session_;
  stdfs::path file_;
  std::optional<process::Child> terminal_;
  std::unique_ptr<Keyboard> keyboard_;
};

TEST_P(WaylandKeyboardInSway, StringsAndKeysArriveExactly) {
  const std::u16string units = u"你好，世界 😀👍🏽👨‍👩‍👧 ok\r\n";
  ASSERT_TRUE(keyboard_->post(key(KeyEventType::KeyDown, 0, key_flags::none, units)).has_value());
  ASSERT_TRUE(keyboard_->post(key(KeyEventType::KeyUp, 0, key_flags::none, units)).has_value());
  press(*keyboard_, 0x00);                      // a
  press(*keyboard_, 0x08, key_flags::control);  // Ctrl+C: the byte 0x03 on a raw tty
  press(*keyboard_, 0x30);                      // Tab
  // Control held by a flags-changed event around the next key.
  ASSERT_TRUE(
      keyboard_->post(key(KeyEventType::FlagsChanged, 0x3B, key_flags::control)).has_value());
  press(*keyboard_, 0x0E);  // Ctrl+E: 0x05
  ASSERT_TRUE(keyboard_->post(key(KeyEventType::FlagsChanged, 0x3B, key_flags::none)).has_value());
  press(*keyboard_, 0x0E);
  const std::string expected =
      "你好，世界 😀👍🏽👨‍👩‍👧 ok\ra\x03\t\x05"
      "e";
  EXPECT_EQ(typed(expected), expected);
}

TEST_P(WaylandKeyboardInSway, CmdVPastesWhatThePrimarySelectionHolds) {
  // Both terminals paste the primary selection on the shortcut that each gets.
  EXPECT_EQ(keyboard_->paste_source(), PasteSource::PrimarySelection);
  set_primary("粘贴 ✓");
  press(*keyboard_, 0x09, key_flags::command);
  EXPECT_EQ(typed("粘贴 ✓"), "粘贴 ✓");
}

INSTANTIATE_TEST_SUITE_P(Terminals, WaylandKeyboardInSway, ::testing::Values("foot", "xterm"));

// The keys, and the answer whether a terminal reads them, follow the focus from a Wayland
// window to an X one and back.
TEST(WaylandSessionKeyboard, EachStringReachesTheWindowFocusedAsItIsPosted) {
  std::string why;
  auto session = testkit::SwaySession::start(why);
  ASSERT_NE(session, nullptr) << why;
  const stdfs::path run(session->runtime_dir());
  auto foot = session->start_terminal("foot", "native", run / "native");
  ASSERT_TRUE(foot.has_value()) << foot.error();
  auto xterm = session->start_terminal("xterm", "x", run / "x");
  ASSERT_TRUE(xterm.has_value()) << xterm.error();
  auto keyboard = session_keyboard(*session);
  ASSERT_NE(keyboard, nullptr);
  const auto type = [&](const std::u16string& units) {
    ASSERT_TRUE(keyboard->post(key(KeyEventType::KeyDown, 0, key_flags::none, units)).has_value());
    ASSERT_TRUE(keyboard->post(key(KeyEventType::KeyUp, 0, key_flags::none, units)).has_value());
  };
  type(u"到 X 😀 ");
  // The X keyboard tells a terminal by its process; the virtual keyboard cannot tell.
  EXPECT_TRUE(keyboard->focused_on_terminal());
  ASSERT_TRUE(session->focus("native"));
  ASSERT_TRUE(session->wait_for_focus("native"));
  type(u"到 Wayland 👍🏽 ");
  EXPECT_FALSE(keyboard->focused_on_terminal());
  ASSERT_TRUE(session->focus("x"));
  ASSERT_TRUE(session->wait_for_focus("x"));
  type(u"again");
  EXPECT_EQ(typed(run / "x", "到 X 😀 again"), "到 X 😀 again");
  EXPECT_EQ(typed(run / "native", "到 Wayland 👍🏽 "), "到 Wayland 👍🏽 ");
}

TEST(WaylandKeyboard, ACompositorWithoutTheVirtualKeyboardFailsTheKeyboardWithWtypesReason) {
  testkit::StandInTools tools;
  tools.add("wtype",
            "echo 'Compositor does not support the virtual keyboard protocol' >&2; exit 1");
  const auto keyboard = WaylandKeyboard::open({"wayland-9", "/nonexistent"});
  ASSERT_FALSE(keyboard.has_value());
  EXPECT_EQ(keyboard.error(),
            "wtype failed (exit status: 1): Compositor does not support the virtual keyboard "
            "protocol");
  EXPECT_EQ(tools.calls(), (std::vector<testkit::StandInTools::Call>{{"wtype", "-s", "100"}}));
}

TEST(WaylandKeyboard, ADisplayThatIsGoneFailsEachPostWithTheReason) {
  std::string why;
  auto session = testkit::SwaySession::start(why);
  ASSERT_NE(session, nullptr) << why;
  auto keyboard = WaylandKeyboard::open({session->wayland_display(), session->runtime_dir()});
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
  session.reset();
  const auto typed = (*keyboard)->post(key(KeyEventType::KeyDown, 0, key_flags::none, u"lost"));
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error(), "wtype failed (exit status: 1): Wayland connection failed");
  const auto pasted = (*keyboard)->post(key(KeyEventType::KeyDown, 0x09, key_flags::command));
  ASSERT_FALSE(pasted.has_value());
  EXPECT_EQ(pasted.error(), "wtype failed (exit status: 1): Wayland connection failed");
}

TEST(WaylandKeyboard, NoWtypeIsAKeyboardThatCannotOpen) {
  const testkit::StandInTools tools(false);
  const auto keyboard = WaylandKeyboard::open();
  ASSERT_FALSE(keyboard.has_value());
  EXPECT_EQ(keyboard.error().rfind("cannot run wtype: ", 0), 0u) << keyboard.error();
}

}  // namespace
}  // namespace kestrival::platform
