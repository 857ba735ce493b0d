// Text delivery over the real X11 backends, into a window that holds the focus under Xvfb.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestrival/base/process.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/key_combo.hpp"
#include "kestrival/platform/clipboard/xclip.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::input {
namespace {

using testkit::FocusedWindow;

// Each test gets its own X server, focused window, keyboard and clipboard, all on the same
// display. A failed assertion in the set-up ends the test before its body could use a null
// pointer.
class X11Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testkit::Xvfb::start(why);
    ASSERT_TRUE(server_) << why;
    window_ = FocusedWindow::open(server_->display());
    ASSERT_TRUE(window_);
    auto keyboard = platform::X11Keyboard::open(server_->display());
    ASSERT_TRUE(keyboard) << platform::display(keyboard.error());
    keyboard_ = std::move(*keyboard);
    clipboard_ = std::make_unique<platform::XclipClipboard>(server_->display());
  }

  // Reads through a separate `xclip` process, so the text is what another program would get. A
  // failed read returns a marker instead of an empty string, so it cannot pass for an empty
  // selection.
  std::string selection_text(const char* selection) {
    auto out = process::Command("xclip")
                   .args({"-selection", selection, "-o", "-display", server_->display()})
                   .output(testkit::real_time_limit(), 1 << 20);
    return out && out->status.success() ? out->stdout_bytes : std::string("<unreadable>");
  }
  std::string clipboard_text() { return selection_text("clipboard"); }
  std::string primary_text() { return selection_text("primary"); }

  // Declared first so that it is destroyed last: the window, keyboard and clipboard go before the
  // server they are connected to.
  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<FocusedWindow> window_;
  std::unique_ptr<platform::X11Keyboard> keyboard_;
  std::unique_ptr<platform::XclipClipboard> clipboard_;
  // The real clock, because the X server and the window run in real time.
  sync::Context ctx_{sync::system_clock()};
};

TEST_F(X11Delivery, TypedTextArrivesIntact) {
  const std::string text = "语音输入测试：Hello, 世界！😀👍 café\n第二行";
  InputPorts ports{*keyboard_, *clipboard_};
  // The outcome says delivered and not left in the clipboard: this mode types the text here. The
  // sample mixes wide characters, emoji outside the 16-bit range, an accent and a line break.
  ASSERT_EQ(inject_text(ctx_, ports, text, InjectionMode::AutoPasteRestore),
            (InjectionOutcome{true, false, std::nullopt}));
  // Key events arrive some time after they are sent, so the window is read until enough bytes are
  // there. The exact comparison that follows catches wrong or surplus text.
  EXPECT_TRUE(window_->read_until([&] { return window_->text().size() >= text.size(); }));
  EXPECT_EQ(window_->text(), text);
}

// Line breaks are normalized within one call and not across calls. The 15 letters put "\r" at unit
// 16 and "\n" at unit 17, so the pair is split between two chunks and must still give one break.
// The "\r" ending the first call and the "\n" starting the second give two.
TEST_F(X11Delivery, LineBreaksStayWithinTheirText) {
  InputPorts ports{*keyboard_, *clipboard_};
  const auto type = [&](std::string_view text) {
    return inject_text(ctx_, ports, text, InjectionMode::NativeIme) ==
           InjectionOutcome{true, false, std::nullopt};
  };
  // "\r\n" across the first 16-unit boundary is one line break; a text that starts with "\n"
  // after one that ended with "\r" keeps its own.
  ASSERT_TRUE(type("abcdefghijklmno\r\nsecond line\r"));
  ASSERT_TRUE(type("\nthird"));
  const std::string expected = "abcdefghijklmno\nsecond line\n\nthird";
  EXPECT_TRUE(window_->read_until([&] { return window_->text().size() >= expected.size(); }));
  EXPECT_EQ(window_->text(), expected);
}

TEST_F(X11Delivery, PastingLeavesTheTextInTheClipboardAndSendsThePasteKeys) {
  // The end of the text looks like an option and a shell substitution; both must reach the
  // clipboard as plain characters.
  const std::string text = "剪贴板 📋 -n $(id)";
  InputPorts ports{*keyboard_, *clipboard_};
  ASSERT_EQ(inject_text(ctx_, ports, text, InjectionMode::AutoPasteKeepClipboard),
            (InjectionOutcome{true, true, std::nullopt}));
  EXPECT_EQ(clipboard_text(), text);
  // The primary selection gets the text as well, since some X programs paste from it on
  // Shift+Insert.
  EXPECT_EQ(primary_text(), text);
  const FocusedWindow::Key paste{true, XK_Insert, FocusedWindow::shift_mask};
  // Searches all recorded keys, because the Shift press itself may be recorded before Insert.
  EXPECT_TRUE(window_->read_until(
      [&] { return std::ranges::find(window_->keys(), paste) != window_->keys().end(); }));
}

// With the focus on nothing (as under Xwayland while a Wayland window has it) no mode reports
// a delivery: the text is in the clipboard and nothing arrived anywhere.
TEST_F(X11Delivery, TextThatCanReachNoApplicationIsLeftInTheClipboard) {
  // Taken before the first delivery and kept in scope to the end, so all three modes run without a
  // focused window.
  const auto away = testkit::FocusAway::take(server_->display(), testkit::FocusAway::To::Nothing);
  ASSERT_TRUE(away);
  const std::string why = "key simulation failed: X 显示服务器 \"" + server_->display() +
                          "\" 上没有接收按键的应用窗口（输入焦点 None）";
  struct Case {
    InjectionMode mode;
    std::string note;
  };
  // The reason is the same in each note, but the opening differs: the first two modes say that
  // typing was not possible, the last one that pasting was not.
  const Case cases[] = {
      {InjectionMode::NativeIme, "自动输入不可用（" + why + "），已保留在剪贴板"},
      {InjectionMode::AutoPasteRestore, "自动输入不可用（" + why + "），已保留在剪贴板"},
      {InjectionMode::AutoPasteKeepClipboard, "自动粘贴不可用（" + why + "），已保留在剪贴板"},
  };
  InputPorts ports{*keyboard_, *clipboard_};
  for (const Case& c : cases) {
    SCOPED_TRACE(diagnostic_name(c.mode));
    // The mode's name makes each text different, so a text left in the clipboard by the previous
    // row cannot satisfy the check.
    const std::string text = std::string("没送到 😀 ") + std::string(diagnostic_name(c.mode));
    EXPECT_EQ(inject_text(ctx_, ports, text, c.mode), (InjectionOutcome{false, true, c.note}));
    EXPECT_EQ(clipboard_text(), text);
  }
  // Needed before the check for no keys: an event still on its way would otherwise go unnoticed.
  window_->catch_up();
  EXPECT_TRUE(window_->keys().empty());
}

TEST_F(X11Delivery, AKeyCombinationArrivesWithItsModifiers) {
  ASSERT_TRUE(
      simulate_key_combo(ctx_, *keyboard_, std::vector{KeyModifier::Cmd, KeyModifier::Shift}, "4"));
  // Cmd arrives as Control on X11. The key is recorded as plain 4 even with Shift held, with Shift
  // showing only in the mask.
  const FocusedWindow::Key four{true, XK_4,
                                FocusedWindow::control_mask | FocusedWindow::shift_mask};
  EXPECT_TRUE(window_->read_until(
      [&] { return std::ranges::find(window_->keys(), four) != window_->keys().end(); }));
}

}  // namespace
}  // namespace kestrival::input
