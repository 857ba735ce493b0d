// The keyboard and clipboard the client chooses at start, and what a delivery through them does,
// in a headless sway of the test's own: a native Wayland terminal (foot) and an Xwayland one
// (xterm) under each injection mode, and a compositor without the virtual keyboard.
#include "kestrival/shell/session_ports.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestrival/base/process.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/platform/keyboard/wayland_wtype.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/stand_in_tools.hpp"
#include "kestrival/testkit/sway_session.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::shell {
namespace {

namespace stdfs = std::filesystem;
using input::InjectionMode;
using input::InjectionOutcome;

constexpr const char* kNoVirtualKeyboard =
    "echo 'Compositor does not support the virtual keyboard protocol' >&2; exit 1";

// A session whose variables are this process's, as the client finds them when it starts there.
class InSway : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session_ = testkit::SwaySession::start(why);
    ASSERT_NE(session_, nullptr) << why;
    for (const auto& [name, value] : session_->client_env())
      env_.set(name, value);
  }
  std::unique_ptr<platform::Keyboard> x11_keyboard() const {
    auto x11 = platform::X11Keyboard::open("");
    EXPECT_TRUE(x11.has_value());
    return x11 ? std::move(*x11) : nullptr;
  }
  // What a Wayland client and an X client read from the clipboard (or the primary selection).
  std::string wayland_reads(bool primary = false) const {
    process::Command paste("wl-paste");
    if (primary) paste.arg("--primary");
    auto out = paste.arg("--no-newline").output(testkit::real_time_limit(), 1 << 20);
    return out && out->status.success() ? out->stdout_bytes : "(nothing)";
  }
  std::string x_reads() const {
    auto out = process::Command("xclip")
                   .args({"-selection", "clipboard", "-o"})
                   .output(testkit::real_time_limit(), 1 << 20);
    return out && out->status.success() ? out->stdout_bytes : "(nothing)";
  }

  testkit::ScopedEnv env_;
  std::unique_ptr<testkit::SwaySession> session_;
};

// What `file` holds once it holds `expected`'s length (or the wait gave up).
std::string arrived(const stdfs::path& file, const std::string& expected) {
  std::string text;
  (void)testkit::eventually([&] {
    text = testkit::read_file(file);
    return text.size() >= expected.size();
  });
  return text;
}

struct Row {
  InjectionMode mode;
  std::string text;
  InjectionOutcome outcome;
  bool typed;         // the terminal reads it
  bool on_clipboard;  // both clipboards hold it after
};

class EachMode : public InSway, public ::testing::WithParamInterface<const char*> {};

TEST_P(EachMode, TheTextLandsAndTheClipboardsHoldWhatTheModeSays) {
  const stdfs::path file = stdfs::path(session_->runtime_dir()) / "typed";
  auto terminal = session_->start_terminal(GetParam(), "target", file);
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  testkit::LogCapture log("info");
  auto keyboard = session_keyboard(x11_keyboard());
  auto clipboard = session_clipboard();
  EXPECT_EQ(log.lines_with("keys go through the compositor's virtual keyboard").size(), 1u);
  EXPECT_EQ(log.lines_with("texts go on the X and the Wayland clipboard").size(), 1u);
  ASSERT_TRUE(clipboard->set_text("用户的旧文本").has_value());

  // clipboard_only before a typed row: what arrives after it shows that it typed nothing.
  const Row rows[] = {
      {InjectionMode::AutoPasteRestore, "一 restore 😀 ", {true, false, std::nullopt}, true, false},
      {InjectionMode::ClipboardOnly,
       "二 clipboard 👍🏽",
       {false, true, "已复制到剪贴板"},
       false,
       true},
      {InjectionMode::NativeIme,
       "三 native 👨‍👩‍👧 ",
       {true, false, std::nullopt},
       true,
       false},
      {InjectionMode::AutoPasteKeepClipboard, "四 paste ✓", {true, true, std::nullopt}, true, true},
  };
  const input::InputPorts ports{*keyboard, *clipboard};
  std::string typed;
  std::string clipboard_text = "用户的旧文本";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto outcome = input::inject_text(testkit::real_time_limit(), ports, row.text, row.mode);
    ASSERT_TRUE(outcome.has_value()) << input::display(outcome.error());
    EXPECT_EQ(*outcome, row.outcome);
    if (row.typed) typed += row.text;
    if (row.on_clipboard) clipboard_text = row.text;
    if (row.typed) {
      EXPECT_EQ(arrived(file, typed), typed);
    }
    EXPECT_EQ(wayland_reads(), clipboard_text);
    EXPECT_EQ(x_reads(), clipboard_text);
  }
  // The paste read the primary selection, which holds the text too.
  EXPECT_EQ(wayland_reads(true), "四 paste ✓");
}

INSTANTIATE_TEST_SUITE_P(Terminals, EachMode, ::testing::Values("foot", "xterm"));

// GNOME's compositor offers no virtual keyboard: the X keyboard stays, and while a Wayland window
// has the focus nothing is delivered and the text waits on the Wayland clipboard.
TEST_F(InSway, WithoutAVirtualKeyboardTheXKeyboardStaysAndAWaylandWindowIsNotDeliveredTo) {
  const stdfs::path file = stdfs::path(session_->runtime_dir()) / "typed";
  auto terminal = session_->start_terminal("foot", "target", file);
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  testkit::StandInTools tools;
  tools.add("wtype", kNoVirtualKeyboard);
  testkit::LogCapture log("info");
  auto x11 = x11_keyboard();
  const platform::Keyboard* opened = x11.get();
  auto keyboard = session_keyboard(std::move(x11));
  EXPECT_EQ(keyboard.get(), opened);
  EXPECT_EQ(log.lines_with("without a virtual keyboard (wtype failed (exit status: 1): Compositor "
                           "does not support the virtual keyboard protocol): keys go through "
                           "XTEST, which reaches X windows only")
                .size(),
            1u);

  auto clipboard = session_clipboard();
  const input::InputPorts ports{*keyboard, *clipboard};
  for (const InjectionMode mode : {InjectionMode::AutoPasteRestore, InjectionMode::NativeIme,
                                   InjectionMode::AutoPasteKeepClipboard}) {
    const std::string text = "没有虚拟键盘 😀 " + std::string(input::diagnostic_name(mode));
    const auto outcome = input::inject_text(testkit::real_time_limit(), ports, text, mode);
    ASSERT_TRUE(outcome.has_value()) << input::display(outcome.error());
    EXPECT_FALSE(outcome->pasted) << text;
    EXPECT_TRUE(outcome->clipboard) << text;
    EXPECT_TRUE(outcome->note.has_value()) << text;
    EXPECT_EQ(wayland_reads(), text);
  }
  EXPECT_EQ(testkit::read_file(file), "");
}

// A virtual keyboard that fails its posts: the outcome says so and the text is on the Wayland
// clipboard, where the user pastes it from.
TEST_F(InSway, AVirtualKeyboardThatFailsLeavesTheTextOnTheWaylandClipboard) {
  const stdfs::path file = stdfs::path(session_->runtime_dir()) / "typed";
  auto terminal = session_->start_terminal("foot", "target", file);
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  auto wayland = platform::WaylandKeyboard::open();
  ASSERT_TRUE(wayland.has_value()) << wayland.error();
  auto clipboard = session_clipboard();
  testkit::StandInTools tools;
  tools.add("wtype", kNoVirtualKeyboard);
  const input::InputPorts ports{**wayland, *clipboard};
  const std::string why =
      "key simulation failed: wtype failed (exit status: 1): Compositor does not support the "
      "virtual keyboard protocol";

  const auto pasted = input::inject_text(testkit::real_time_limit(), ports, "没送到 😀",
                                         InjectionMode::AutoPasteKeepClipboard);
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted,
            (InjectionOutcome{false, true, "自动粘贴不可用（" + why + "），已保留在剪贴板"}));
  EXPECT_EQ(wayland_reads(), "没送到 😀");
  EXPECT_EQ(x_reads(), "没送到 😀");

  const auto typed = input::inject_text(testkit::real_time_limit(), ports, "也没有",
                                        InjectionMode::AutoPasteRestore);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(*typed,
            (InjectionOutcome{false, true, "自动输入不可用（" + why + "），已保留在剪贴板"}));
  EXPECT_EQ(wayland_reads(), "也没有");
  EXPECT_EQ(testkit::read_file(file), "");
}

}  // namespace
}  // namespace kestrival::shell
