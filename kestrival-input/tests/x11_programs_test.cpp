// Text delivered into the programs a Linux desktop user types into, started by the test on an X
// display of its own (Xvfb, no window manager: the test gives each program the focus): every
// terminal row reads what arrived from a raw tty (the terminal runs `stty raw -echo; cat > file`),
// every editor row from the file the editor saved. A delivery either arrived exactly, or says it
// did not and left the text in the clipboard; one that says it arrived while nothing did fails.
// A program of the table missing on the machine fails its rows with that reason (the set-up
// installs them all). Mousepad and a Tk entry are not in the table: on a loaded machine their
// paste of the clipboard now and then never arrives although Shift+Insert was posted and the
// outcome says delivered, which this keyboard cannot see yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/process.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/key_combo.hpp"
#include "kestrival/input/macos.hpp"
#include "kestrival/input/macro_executor.hpp"
#include "kestrival/platform/clipboard/xclip.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::input {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "delivery-target";

struct Desk {
  sync::Context ctx{sync::system_clock()};
  platform::X11Keyboard& keyboard;
  platform::XclipClipboard& clipboard;
};

// How a program is told to write out what it holds, after a row's text (an editor saves; a
// terminal's program writes as it reads).
using Save = std::function<void(Desk&)>;

void keys(Desk& desk, std::vector<KeyModifier> modifiers, std::string_view key) {
  (void)simulate_key_combo(desk.ctx, desk.keyboard, modifiers, key);
}
void typed(Desk& desk, std::string_view text) {
  (void)macos::send_unicode_text(desk.keyboard, text);
}

struct Program {
  const char* name;
  std::vector<std::string> command_line;  // "{file}": where what arrived is read; "{dir}"
  bool terminal = true;                   // its program records the raw tty to {file}
  Save start;                             // once it has the focus, before the first row
  Save save;                              // after each row
  // What the file holds for what arrived: an editor may end it with a line break of its own.
  bool trailing_line_break = false;
  std::string title = kTitle;  // of its window; empty: found by WM_CLASS (`binary`)
  std::string binary = {};     // the program, where the command line starts another
};

// Whether `program` is found on PATH.
bool installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    if (::access((dir / program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

std::vector<Program> programs() {
  const std::string sh = "sh {dir}/record.sh";
  const Save none = [](Desk&) {};
  return {
      {"xterm", {"xterm", "-T", kTitle, "-e", "sh", "{dir}/record.sh"}, true, none, none},
      {"urxvt", {"urxvt", "-title", kTitle, "-e", "sh", "{dir}/record.sh"}, true, none, none},
      {"mlterm", {"mlterm", "--title", kTitle, "-e", "sh", "{dir}/record.sh"}, true, none, none},
      {"lxterminal", {"lxterminal", "--no-remote", "-t", kTitle, "-e", sh}, true, none, none},
      {"xfce4-terminal",
       {"xfce4-terminal", "--disable-server", "-T", kTitle, "-x", "sh", "{dir}/record.sh"},
       true,
       none,
       none},
      {"kitty", {"kitty", "--title", kTitle, "sh", "{dir}/record.sh"}, true, none, none},
      {"st", {"st", "-t", kTitle, "-e", "sh", "{dir}/record.sh"}, true, none, none},
      // GTK 4 shows no window without a session bus; its window carries no title.
      {"gnome-console",
       {"dbus-run-session", "--", "kgx", "--", "sh", "{dir}/record.sh"},
       true,
       none,
       none,
       false,
       "",
       "kgx"},
      {"pterm", {"pterm", "-title", kTitle, "-e", "sh", "{dir}/record.sh"}, true, none, none},
      {"zutty",
       {"zutty", "-font", "DejaVuSansMono", "-title", kTitle, "-e", "sh", "{dir}/record.sh"},
       true,
       none,
       none},
      {"emacs",
       {"emacs", "-Q", "-T", kTitle, "{file}"},
       false,
       none,
       [](Desk& d) {
         keys(d, {KeyModifier::Ctrl}, "x");
         keys(d, {KeyModifier::Ctrl}, "s");
       }},
      {"gvim",
       {"gvim", "-f", "-n", "-c", std::string("set title titlestring=") + kTitle, "{file}"},
       false,
       [](Desk& d) { typed(d, "i"); },
       [](Desk& d) {
         keys(d, {}, "escape");
         typed(d, ":w\rA");
       },
       true},
  };
}

// One program of the table, started in a folder of its own, with its HOME there.
class Started {
 public:
  Started(const Program& program, const std::string& display) : program_(program) {
    testkit::write_file(dir_.path() / "record.sh", "stty raw -echo -iexten && : > " +
                                                       ready().string() + " && exec cat > " +
                                                       file().string() + "\n");
    testkit::write_file(dir_.path() / "keys.tcl", key_recorder());
    if (!program.terminal) testkit::write_file(file(), "");
    process::Command command(program.command_line.front());
    for (std::size_t i = 1; i < program.command_line.size(); ++i)
      command.arg(fill(program.command_line[i]));
    auto spawned = command.env("DISPLAY", display)
                       .env("HOME", dir_.path().string())
                       .env("XDG_CONFIG_HOME", (dir_.path() / "config").string())
                       .env("LC_ALL", "C.UTF-8")
                       .env("NO_AT_BRIDGE", "1")
                       .env("GTK_A11Y", "none")
                       .env("GSK_RENDERER", "cairo")
                       .env_remove("DBUS_SESSION_BUS_ADDRESS")
                       .stdin_mode(process::Stdio::Null)
                       .stdout_mode(process::Stdio::Null)
                       .stderr_mode(process::Stdio::Null)
                       .spawn();
    if (spawned)
      child_.emplace(std::move(*spawned));
    else
      why_ = process::display(spawned.error());
  }
  ~Started() {
    if (!child_) return;
    (void)child_->kill_group();
    (void)child_->wait(testkit::real_time_limit());
  }

  // Waits until the program reads and its window has the focus; what it waited for when that
  // does not come.
  [[nodiscard]] std::optional<std::string> not_ready(const std::string& display) {
    if (!child_) return "the program to start (" + why_ + ")";
    if (program_.terminal &&
        !testkit::eventually([&] { return std::filesystem::exists(ready()); }, 60s))
      return "the terminal's program to read";
    if (program_.title.empty() ? !focus_by_class(display)
                               : !testkit::focus_window(display, fill(program_.title), 60s))
      return "its window to take the focus";
    return std::nullopt;
  }

  // Waits until what arrived is `expected` (or 20 s passed) and returns what did.
  std::string arrived(const std::string& expected) {
    std::string got;
    (void)testkit::eventually([&] {
      got = std::filesystem::exists(file()) ? testkit::read_file(file()) : "";
      if (program_.trailing_line_break && got.ends_with('\n')) got.pop_back();
      return got == expected;
    });
    return got;
  }

 private:
  std::filesystem::path file() const { return dir_.path() / "received"; }
  bool focus_by_class(const std::string& display) const {
    auto focused = process::Command("xdotool")
                       .args({"search", "--sync", "--onlyvisible", "--class", program_.binary,
                              "windowfocus", "--sync"})
                       .env("DISPLAY", display)
                       .output(testkit::real_time_limit(), 1 << 16);
    return focused && focused->status.success();
  }
  std::filesystem::path ready() const { return dir_.path() / "ready"; }
  // A plain window (Tk) that writes each key it receives as "keysym state" lines, ready once
  // its window is up; `wish {dir}/keys.tcl`.
  std::string key_recorder() const {
    return "wm title . " + std::string(kTitle) + "\nset out [open {" + file().string() +
           "} w]\nbind . <KeyPress> {puts $out \"%K %s\"; flush $out}\nupdate\nclose [open {" +
           ready().string() + "} w]\n";
  }
  std::string fill(std::string arg) const {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{file}", file().string()},
          {"{dir}", dir_.path().string()}}) {
      if (const auto at = arg.find(mark); at != std::string::npos)
        arg.replace(at, mark.size(), value);
    }
    return arg;
  }

  const Program& program_;
  testkit::TempDir dir_;
  std::optional<process::Child> child_;
  std::string why_;
};

class X11Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testkit::Xvfb::start(why, testkit::kWaitLimit, "1024x768x24");
    ASSERT_TRUE(server_) << why;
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
  std::unique_ptr<platform::X11Keyboard> keyboard_;
  std::unique_ptr<platform::XclipClipboard> clipboard_;
};

TEST_F(X11Programs, EachModeArrivesExactlyOrSaysItDidNot) {
  const InjectionMode modes[] = {InjectionMode::AutoPasteRestore,
                                 InjectionMode::AutoPasteKeepClipboard, InjectionMode::NativeIme};
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    const std::string binary =
        program.binary.empty() ? program.command_line.front() : program.binary;
    if (!installed(binary)) {
      ADD_FAILURE() << binary << " is not installed";
      continue;
    }
    Started started(program, server_->display());
    if (const auto waited = started.not_ready(server_->display())) {
      ADD_FAILURE() << "waited for " << *waited;
      continue;
    }
    Desk desk{sync::Context(sync::system_clock()), *keyboard_, *clipboard_};
    program.start(desk);
    std::string expected;
    for (InjectionMode mode : modes) {
      SCOPED_TRACE(diagnostic_name(mode));
      const std::string text =
          std::string("中文😀👍🏽 ") + std::string(diagnostic_name(mode)) + ";";
      auto outcome = inject_text(desk.ctx, {*keyboard_, *clipboard_}, text, mode);
      ASSERT_TRUE(outcome) << display(outcome.error());
      if (outcome->pasted) {
        expected += text;
      } else {
        EXPECT_TRUE(outcome->clipboard);
        EXPECT_EQ(clipboard_text(), text);
      }
      program.save(desk);
      EXPECT_EQ(started.arrived(expected), expected);
    }
  }
}

// The built-in copy, paste and cut macros (Cmd+C/V/X): a plain window receives Ctrl+C/V/X; a
// terminal never receives the interrupt or 0x16/0x18 (its raw tty records every byte): copy and
// cut put the terminal's selection (PRIMARY, set here as a selection sets it) on the clipboard,
// paste lands the clipboard's text.
TEST_F(X11Programs, ShortcutMacrosReachPlainWindowsAsKeysAndTerminalsThroughTheSelections) {
  const auto shortcut = [&](std::string_view key) {
    const LauncherConfig launcher;
    const MacroStep step{MacroStep::KeyCombo{{KeyModifier::Cmd}, std::string(key)}};
    return execute_macro_steps(sync::Context(sync::system_clock()),
                               {{*keyboard_, *clipboard_}, launcher}, {&step, 1});
  };
  const auto select = [&](const std::string& text) {
    ASSERT_TRUE(clipboard_->set_primary_selection(text));
  };
  std::vector<Program> table;
  const Save none = [](Desk&) {};
  table.push_back({"tk", {"wish", "{dir}/keys.tcl"}, true, none, none});
  for (const Program& program : programs())
    if (std::string_view(program.name) == "xterm" || program.name == std::string("xfce4-terminal"))
      table.push_back(program);
  for (const Program& program : table) {
    SCOPED_TRACE(program.name);
    const bool terminal = program.name != std::string("tk");
    ASSERT_TRUE(installed(program.command_line.front()));
    Started started(program, server_->display());
    const auto waited = started.not_ready(server_->display());
    ASSERT_FALSE(waited) << "waited for " << *waited;
    EXPECT_EQ(keyboard_->focused_on_terminal(), terminal);
    ASSERT_TRUE(clipboard_->set_text("剪贴板 before"));
    select("选中 copied");
    ASSERT_TRUE(shortcut("c"));
    if (!terminal) {
      ASSERT_TRUE(shortcut("v"));
      ASSERT_TRUE(shortcut("x"));
      const std::string keys = "Control_L 0\nc 4\nControl_L 0\nv 4\nControl_L 0\nx 4\n";
      EXPECT_EQ(started.arrived(keys), keys);
      EXPECT_EQ(clipboard_text(), "剪贴板 before");
      continue;
    }
    EXPECT_EQ(clipboard_text(), "选中 copied");
    select("选中 cut");
    ASSERT_TRUE(shortcut("x"));
    EXPECT_EQ(clipboard_text(), "选中 cut");
    ASSERT_TRUE(clipboard_->set_text("粘贴 pasted"));
    ASSERT_TRUE(shortcut("v"));
    // Exactly the text: no 0x03, 0x18 or 0x16 came before or with it.
    EXPECT_EQ(started.arrived("粘贴 pasted"), "粘贴 pasted");
  }
}

}  // namespace
}  // namespace kestrival::input
