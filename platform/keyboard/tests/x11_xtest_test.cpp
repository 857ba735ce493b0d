#include "kestrival/platform/keyboard/x11_xtest.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/text.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/jump_clock.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::platform {
namespace {

class X11KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testkit::Xvfb::start(why);
    ASSERT_TRUE(server_) << why;
    window_ = testkit::FocusedWindow::open(server_->display());
    ASSERT_TRUE(window_);
    auto keyboard = X11Keyboard::open(server_->display());
    ASSERT_TRUE(keyboard) << display(keyboard.error());
    keyboard_ = std::move(*keyboard);
  }
  void TearDown() override {
    keyboard_.reset();
    window_.reset();
  }

  void type(const std::u16string& units) {
    KeyEvent down{KeyEventType::KeyDown, 0, key_flags::none, units};
    KeyEvent up = down;
    up.type = KeyEventType::KeyUp;
    EXPECT_TRUE(keyboard_->post(down));
    EXPECT_TRUE(keyboard_->post(up));
  }

  bool read_text(const std::string& expected) {
    return window_->read_until([&] { return window_->text().size() >= expected.size(); });
  }

  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<testkit::FocusedWindow> window_;
  std::unique_ptr<testkit::JumpClock> paced_clock_;  // outlives the keyboard that waits on it
  std::unique_ptr<X11Keyboard> keyboard_;
};

// Strings in general are in the port's contract (keyboard_contract_test.cpp); a Return shows as
// a line feed on X11.
TEST_F(X11KeyboardTest, TypesLineBreaksAndTabsAsTheirKeys) {
  type(u"a\r\nb\tc");
  EXPECT_TRUE(read_text("a\nb\tc"));
  EXPECT_EQ(window_->text(), "a\nb\tc");
}

TEST_F(X11KeyboardTest, EachStringKeepsItsOwnLineBreaksWhereverATextIsCut) {
  const std::u16string text = u"ab\r\ncd\re\n";
  // What one string types: "\r\n" is one Return, any other "\r" or "\n" one each (a Return
  // shows as a line feed).
  const auto typed = [](std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
      out += units[i] == u'\r' ? '\n' : static_cast<char>(units[i]);
    }
    return out;
  };
  std::string all;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    const auto first = text.substr(0, cut);
    const auto second = text.substr(cut);
    if (!first.empty()) type(first);
    if (!second.empty()) type(second);
    all += typed(first) + typed(second);  // cut at 3: "ab\n" and "\ncd\ne\n"
    EXPECT_TRUE(read_text(all));
    EXPECT_EQ(window_->text(), all);
  }
}

TEST_F(X11KeyboardTest, MoreDistinctCharactersThanSpareKeysArriveInOrder) {
  // A focused application reads keys as they come; the map changes only `settle` after the last
  // key. The keyboard's waits run on a clock during which the window reads everything sent so
  // far, so the test shows every change waits for that, however loaded the machine is.
  paced_clock_ = std::make_unique<testkit::JumpClock>([this] { window_->catch_up(); });
  keyboard_.reset();
  auto keyboard = X11Keyboard::open(server_->display(), *paced_clock_);
  ASSERT_TRUE(keyboard);
  keyboard_ = std::move(*keyboard);

  std::u16string all_new;
  std::u16string mixed;  // new characters with earlier ones between them
  std::u16string one_event;
  for (char16_t i = 0; i < 40; ++i) {
    all_new.push_back(u'一' + i);
    mixed.push_back(u'丁' + 200 + i);
    if (i % 3 == 0) mixed.push_back(u'丁' + 200 + i / 3);
    one_event += {static_cast<char16_t>(u'乙' + 300 + i), static_cast<char16_t>(u'一' + i)};
  }
  struct Case {
    const char* name;
    std::u16string units;
    std::size_t event_units;
  };
  const Case cases[] = {
      {"only new characters", all_new, 16},
      {"new and earlier ones", mixed, 16},
      {"one event with more new characters than spare key codes", one_event, one_event.size()},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char16_t unit : c.units)
      text::append_utf8(expected, unit);
    for (std::size_t at = 0; at < c.units.size(); at += c.event_units)
      type(c.units.substr(at, c.event_units));
    EXPECT_TRUE(read_text(expected));
    EXPECT_EQ(window_->text(), expected);
  }
}

KeyEvent key(KeyEventType type, std::uint16_t code, std::uint64_t flags) {
  return KeyEvent{type, code, flags, {}};
}

TEST_F(X11KeyboardTest, KeysArriveWithTheModifiersTheirFlagsHold) {
  using enum KeyEventType;
  using testkit::FocusedWindow;
  constexpr auto cmd = key_flags::command;
  constexpr auto shift = key_flags::shift;
  struct Case {
    const char* name;
    std::vector<KeyEvent> events;
    std::vector<FocusedWindow::Key> expected;
  };
  const Case cases[] = {
      {"command and shift held by their own keys",
       {key(KeyDown, 0x37, cmd), key(KeyDown, 0x38, cmd | shift), key(KeyDown, 0x15, cmd | shift),
        key(KeyUp, 0x15, cmd | shift), key(KeyUp, 0x38, cmd), key(KeyUp, 0x37, 0)},
       {{true, XK_Control_L, 0},
        {true, XK_Shift_L, FocusedWindow::control_mask},
        {true, XK_4, FocusedWindow::control_mask | FocusedWindow::shift_mask},
        {false, XK_4, FocusedWindow::control_mask | FocusedWindow::shift_mask},
        {false, XK_Shift_L, FocusedWindow::control_mask | FocusedWindow::shift_mask},
        {false, XK_Control_L, FocusedWindow::control_mask}}},
      {"command only in the flags is pressed around each event",
       {key(KeyDown, 0x01, cmd), key(KeyUp, 0x01, cmd)},
       {{true, XK_Control_L, 0},
        {true, XK_s, FocusedWindow::control_mask},
        {false, XK_Control_L, FocusedWindow::control_mask},
        {true, XK_Control_L, 0},
        {false, XK_s, FocusedWindow::control_mask},
        {false, XK_Control_L, FocusedWindow::control_mask}}},
      {"the paste (V with the command flag alone) is Shift+Insert",
       {key(KeyDown, 0x09, cmd), key(KeyUp, 0x09, cmd)},
       {{true, XK_Shift_L, 0},
        {true, XK_Insert, FocusedWindow::shift_mask},
        {false, XK_Shift_L, FocusedWindow::shift_mask},
        {true, XK_Shift_L, 0},
        {false, XK_Insert, FocusedWindow::shift_mask},
        {false, XK_Shift_L, FocusedWindow::shift_mask}}},
      {"a Command key pressed on its own (the key \"win\") is Super",
       {key(KeyDown, 0x37, 0), key(KeyUp, 0x37, 0)},
       {{true, XK_Super_L, 0}, {false, XK_Super_L, FocusedWindow::mod4_mask}}},
      {"command with a Command key as its key: Control, then Super inside it",
       {key(KeyDown, 0x37, cmd), key(KeyDown, 0x37, cmd), key(KeyUp, 0x37, cmd),
        key(KeyUp, 0x37, 0)},
       {{true, XK_Control_L, 0},
        {true, XK_Super_L, FocusedWindow::control_mask},
        {false, XK_Super_L, FocusedWindow::control_mask | FocusedWindow::mod4_mask},
        {false, XK_Control_L, FocusedWindow::control_mask}}},
      {"the right option key by flags-changed events",
       {key(FlagsChanged, 61, key_flags::alternate | key_flags::right_alternate),
        key(FlagsChanged, 61, 0)},
       {{true, XK_Alt_R, 0}, {false, XK_Alt_R, FocusedWindow::mod1_mask}}},
      {"named and function keys",
       {key(KeyDown, 0x24, 0), key(KeyUp, 0x24, 0), key(KeyDown, 0x7A, 0), key(KeyUp, 0x7A, 0)},
       {{true, XK_Return, 0}, {false, XK_Return, 0}, {true, XK_F1, 0}, {false, XK_F1, 0}}},
      {"an unknown key code posts nothing", {key(KeyDown, 0x7F, 0), key(KeyUp, 0x7F, 0)}, {}},
  };
  std::ptrdiff_t markers = 0;
  std::size_t keys_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const KeyEvent& event : c.events)
      EXPECT_TRUE(keyboard_->post(event));
    // A marker after each case shows that everything posted before it has arrived; its own
    // press and release end the list.
    type(u"|");
    ++markers;
    ASSERT_TRUE(
        window_->read_until([&] { return std::ranges::count(window_->text(), '|') == markers; }));
    const auto& keys = window_->keys();
    ASSERT_GE(keys.size(), keys_before + 2);
    const std::vector<FocusedWindow::Key> got(keys.begin() + keys_before, keys.end() - 2);
    EXPECT_EQ(got, c.expected);
    keys_before = keys.size();
  }
}

// Keys posted while the focus is where no application reads them fail with how the focus stands
// and post nothing; once an application has the focus again they reach it.
TEST_F(X11KeyboardTest, KeysThatWouldReachNoApplicationFailAndPostNothing) {
  using To = testkit::FocusAway::To;
  struct Case {
    const char* name;
    To to;
    std::string focus;  // as the failure names it; empty: the holder's own id
  };
  const Case cases[] = {
      {"nothing focused (a Wayland window under Xwayland)", To::Nothing, "None"},
      {"the focus follows a pointer over no window", To::Pointer, "PointerRoot"},
      {"a window manager's focus holder", To::ManagerWindow, ""},
  };
  const std::string prefix =
      "X 显示服务器 \"" + server_->display() + "\" 上没有接收按键的应用窗口（输入焦点 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto away = testkit::FocusAway::take(server_->display(), c.to);
      ASSERT_TRUE(away);
      for (const KeyEvent& event : {KeyEvent{KeyEventType::KeyDown, 0, key_flags::none, u"x"},
                                    KeyEvent{KeyEventType::KeyDown, 0x09, key_flags::command, {}},
                                    KeyEvent{KeyEventType::KeyDown, 0x00, key_flags::none, {}}}) {
        const auto posted = keyboard_->post(event);
        ASSERT_FALSE(posted);
        EXPECT_TRUE(posted.error().starts_with(prefix)) << posted.error();
        if (!c.focus.empty()) {
          EXPECT_EQ(posted.error(), prefix + c.focus + "）");
        }
      }
    }
    window_->focus();
    type(u"|");
    ASSERT_TRUE(window_->read_until([&] { return window_->text().ends_with("|"); }));
  }
  // Nothing but the markers arrived: the refused posts sent no key.
  EXPECT_EQ(window_->text(), "|||");
  EXPECT_EQ(window_->keys().size(), 6u);
}

// The server going away fails the post under way and every later one; the process goes on.
TEST_F(X11KeyboardTest, AServerThatGoesAwayFailsThePostsAndEndsNothing) {
  const std::string lost = "与 X 显示服务器 \"" + server_->display() + "\" 的连接已断开";
  window_.reset();
  server_.reset();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto posted =
        keyboard_->post({KeyEventType::KeyDown, 0, key_flags::none, std::u16string(500, u'a')});
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), lost);
  }
}

// The display asked for, or DISPLAY's without a name; with neither there is none (and Xlib is not
// loaded for it).
TEST(X11KeyboardOpen, ADisplayThatIsNotThereIsNamedInTheRefusal) {
  struct Case {
    std::optional<std::string> display_variable;
    std::string asked;
    std::string named;
  };
  const Case cases[] = {
      {std::nullopt, "", ""},
      {"", "", ""},
      {":59999", "", ":59999"},
      {std::nullopt, ":59998", ":59998"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env;
    if (c.display_variable)
      env.set("DISPLAY", *c.display_variable);
    else
      env.unset("DISPLAY");
    const auto keyboard = X11Keyboard::open(c.asked);
    ASSERT_FALSE(keyboard) << c.asked;
    EXPECT_EQ(keyboard.error(), (X11KeyboardError{X11KeyboardError::Kind::NoDisplay, c.named, ""}))
        << c.asked;
  }
}

}  // namespace
}  // namespace kestrival::platform
