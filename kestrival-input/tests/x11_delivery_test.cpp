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
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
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

  std::string selection_text(const char* selection) {
    auto out = process::Command("xclip")
                   .args({"-selection", selection, "-o", "-display", server_->display()})
                   .output(testkit::real_time_limit(), 1 << 20);
    return out && out->status.success() ? out->stdout_bytes : std::string("<unreadable>");
  }
  std::string clipboard_text() { return selection_text("clipboard"); }
  std::string primary_text() { return selection_text("primary"); }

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
  EXPECT_EQ(primary_text(), text);
  const FocusedWindow::Key paste{true, XK_Insert, FocusedWindow::shift_mask};
  EXPECT_TRUE(window_->read_until(
      [&] { return std::ranges::find(window_->keys(), paste) != window_->keys().end(); }));
}

// With the focus on nothing (as under Xwayland while a Wayland window has it) no mode reports
// a delivery: the text is in the clipboard and nothing arrived anywhere.
TEST_F(X11Delivery, TextThatCanReachNoApplicationIsLeftInTheClipboard) {
  const auto away = testkit::FocusAway::take(server_->display(), testkit::FocusAway::To::Nothing);
  ASSERT_TRUE(away);
  const std::string why = "key simulation failed: X 显示服务器 \"" + server_->display() +
                          "\" 上没有接收按键的应用窗口（输入焦点 None）";
  struct Case {
    InjectionMode mode;
    std::string note;
  };
  const Case cases[] = {
      {InjectionMode::NativeIme, "自动输入不可用（" + why + "），已保留在剪贴板"},
      {InjectionMode::AutoPasteRestore, "自动输入不可用（" + why + "），已保留在剪贴板"},
      {InjectionMode::AutoPasteKeepClipboard, "自动粘贴不可用（" + why + "），已保留在剪贴板"},
  };
  InputPorts ports{*keyboard_, *clipboard_};
  for (const Case& c : cases) {
    SCOPED_TRACE(diagnostic_name(c.mode));
    const std::string text = std::string("没送到 😀 ") + std::string(diagnostic_name(c.mode));
    EXPECT_EQ(inject_text(ctx_, ports, text, c.mode), (InjectionOutcome{false, true, c.note}));
    EXPECT_EQ(clipboard_text(), text);
  }
  window_->catch_up();
  EXPECT_TRUE(window_->keys().empty());
}

TEST_F(X11Delivery, AKeyCombinationArrivesWithItsModifiers) {
  ASSERT_TRUE(
      simulate_key_combo(ctx_, *keyboard_, std::vector{KeyModifier::Cmd, KeyModifier::Shift}, "4"));
  const FocusedWindow::Key four{true, XK_4,
                                FocusedWindow::control_mask | FocusedWindow::shift_mask};
  EXPECT_TRUE(window_->read_until(
      [&] { return std::ranges::find(window_->keys(), four) != window_->keys().end(); }));
}

// A terminal of the display whose program records what the terminal hands it: raw mode (no
// echo, no line editing, ^V not read as "next character literally"), its standard input copied
// to a file.
class Terminal {
 public:
  static constexpr const char* kTitle = "delivery-terminal";

  Terminal(const std::string& display, const std::vector<std::string>& command_line)
      : recorder_(dir_.path() / "record.sh"), received_(dir_.path() / "received") {
    testkit::write_file(recorder_, "stty raw -echo -iexten && : > " + ready().string() +
                                       " && exec cat > " + received_.string() + "\n");
    process::Command command(command_line.front());
    for (std::size_t i = 1; i < command_line.size(); ++i) {
      std::string arg = command_line[i];
      if (const auto at = arg.find("{recorder}"); at != std::string::npos)
        arg.replace(at, std::string_view("{recorder}").size(), recorder_.string());
      command.arg(std::move(arg));
    }
    auto spawned = command.env("DISPLAY", display)
                       .env("HOME", dir_.path().string())
                       .env("XDG_CONFIG_HOME", (dir_.path() / "config").string())
                       .env("LC_ALL", "C.UTF-8")
                       .env("NO_AT_BRIDGE", "1")
                       .env_remove("DBUS_SESSION_BUS_ADDRESS")
                       .stdin_mode(process::Stdio::Null)
                       .stdout_mode(process::Stdio::Null)
                       .stderr_mode(process::Stdio::Null)
                       .spawn();
    if (spawned) child_.emplace(std::move(*spawned));
  }
  ~Terminal() {
    if (!child_) return;
    (void)child_->kill_group();
    (void)child_->wait(testkit::real_time_limit());
  }

  // Waits until the terminal's program reads and its window has the focus; what it waited for
  // when that does not come.
  [[nodiscard]] std::optional<std::string> not_ready_for_input(const std::string& display) {
    if (!child_) return "the terminal to start";
    if (!testkit::eventually([&] { return std::filesystem::exists(ready()); },
                             std::chrono::seconds(60)))
      return "the terminal's program to read";
    if (!testkit::focus_window(display, kTitle, std::chrono::seconds(60)))
      return "the terminal's window to take the focus";
    return std::nullopt;
  }
  // Waits until `bytes` arrived (or more, or 20 s passed) and returns what did.
  std::string received(std::size_t bytes) {
    (void)testkit::eventually([&] {
      std::error_code ec;
      return std::filesystem::file_size(received_, ec) >= bytes && !ec;
    });
    return std::filesystem::exists(received_) ? testkit::read_file(received_) : "";
  }

 private:
  std::filesystem::path ready() const { return dir_.path() / "ready"; }

  testkit::TempDir dir_;
  std::filesystem::path recorder_;
  std::filesystem::path received_;
  std::optional<process::Child> child_;
};

// Terminals read Ctrl+V as the byte 0x16: a paste into one sends Shift+Insert, and the text
// arrives as the bytes the terminal's program reads.
TEST_F(X11Delivery, TextPastedOrTypedIntoATerminalArrivesAsItsBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> command_line;
    InjectionMode mode;
    InjectionOutcome outcome;
  };
  const std::vector<std::string> xterm = {"xterm", "-T", Terminal::kTitle,
                                          "-e",    "sh", "{recorder}"};
  // A VTE terminal.
  const std::vector<std::string> lxterminal = {"lxterminal",     "--no-remote", "-t",
                                               Terminal::kTitle, "-e",          "sh {recorder}"};
  const InjectionOutcome pasted{true, true, std::nullopt};
  const InjectionOutcome typed{true, false, std::nullopt};
  const Case cases[] = {
      {"xterm, pasted", xterm, InjectionMode::AutoPasteKeepClipboard, pasted},
      {"lxterminal, pasted", lxterminal, InjectionMode::AutoPasteKeepClipboard, pasted},
      {"xterm, typed", xterm, InjectionMode::AutoPasteRestore, typed},
      {"lxterminal, typed", lxterminal, InjectionMode::AutoPasteRestore, typed},
  };
  const std::string text = "粘贴到终端 ok -n $(id)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal(server_->display(), c.command_line);
    const auto waited = terminal.not_ready_for_input(server_->display());
    ASSERT_FALSE(waited) << "waited for " << *waited;
    InputPorts ports{*keyboard_, *clipboard_};
    ASSERT_EQ(inject_text(ctx_, ports, text, c.mode), c.outcome);
    EXPECT_EQ(terminal.received(text.size()), text);
  }
}

}  // namespace
}  // namespace kestrival::input
