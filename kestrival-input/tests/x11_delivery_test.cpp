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

  std::string clipboard_text() {
    auto out = process::Command("xclip")
                   .args({"-selection", "clipboard", "-o", "-display", server_->display()})
                   .output(testkit::real_time_limit(), 1 << 20);
    return out && out->status.success() ? out->stdout_bytes : std::string("<unreadable>");
  }

  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<FocusedWindow> window_;
  std::unique_ptr<platform::X11Keyboard> keyboard_;
  std::unique_ptr<platform::XclipClipboard> clipboard_;
  sync::Context ctx_{sync::system_clock()};
};

TEST_F(X11Delivery, TypedTextArrivesIntact) {
  const std::string text = "语音输入测试：Hello, 世界！😀👍 café\n第二行";
  InputPorts ports{*keyboard_, *clipboard_};
  ASSERT_EQ(inject_text(ctx_, ports, text, InjectionMode::AutoPasteRestore),
            (InjectionOutcome{true, false, std::nullopt}));
  EXPECT_TRUE(window_->read_until([&] { return window_->text().size() >= text.size(); }));
  EXPECT_EQ(window_->text(), text);
}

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
  const std::string text = "剪贴板 📋 -n $(id)";
  InputPorts ports{*keyboard_, *clipboard_};
  ASSERT_EQ(inject_text(ctx_, ports, text, InjectionMode::AutoPasteKeepClipboard),
            (InjectionOutcome{true, true, std::nullopt}));
  EXPECT_EQ(clipboard_text(), text);
  const FocusedWindow::Key paste{true, XK_v, FocusedWindow::control_mask};
  EXPECT_TRUE(window_->read_until(
      [&] { return std::ranges::find(window_->keys(), paste) != window_->keys().end(); }));
}

TEST_F(X11Delivery, AKeyCombinationArrivesWithItsModifiers) {
  ASSERT_TRUE(
      simulate_key_combo(ctx_, *keyboard_, std::vector{KeyModifier::Cmd, KeyModifier::Shift}, "4"));
  const FocusedWindow::Key four{true, XK_4,
                                FocusedWindow::control_mask | FocusedWindow::shift_mask};
  EXPECT_TRUE(window_->read_until(
      [&] { return std::ranges::find(window_->keys(), four) != window_->keys().end(); }));
}

}  // namespace
}  // namespace kestrival::input
