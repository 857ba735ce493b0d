// The sim-control lines on a simulated mouse, the recording keyboard and a file dialog: what
// each answers, the HID input reaching the input monitor, and the socket's round trip.
#include "kestrival/shell/sim_control.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kestrival/input/hid_monitor.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/sim/audio_source.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/unix_line_client.hpp"
#include "kestrival/testkit/unix_listener.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::shell {
namespace {

namespace cb = platform::corebluetooth;
using input::MouseInputEvent;

// A reader of the mouse's HID device that takes in nothing.
struct HidListener final : platform::hid::Callbacks {
  // Opens the manager and hands it this object as the callbacks, which is what makes the mouse's
  // HID input count as read. Until then the HID commands are refused, so a test builds one before
  // it expects "ok" from button, wheel or move.
  explicit HidListener(platform::hid::System& hid)
      : manager(hid.create_manager("Kestrival Mouse")) {
    EXPECT_EQ(manager->open(), 0);
    manager->schedule(*this);
  }
  // The callbacks stay empty because the tests using this listener look only at the command's
  // answer. What the reports hold is checked through the real input monitor instead.
  void device_matched(platform::hid::DeviceRef, const platform::hid::DeviceInfo&) override {}
  void device_removed(platform::hid::DeviceRef) override {}
  void input_value(const platform::hid::InputValue&) override {}
  // Owned here, so the reading lasts as long as the listener does: a test keeps the listener in
  // scope while it sends HID commands.
  std::unique_ptr<platform::hid::Manager> manager;
};

// Declaration order matters: the mouse is built on the radio, and the control takes the mouse and
// the keyboard's address. Members are destroyed in reverse, so the control goes before the
// keyboard it points to.
struct SimControlTest : testing::Test {
  std::shared_ptr<cb::SimRadio> radio = *cb::SimRadio::create(sync::system_clock());
  std::shared_ptr<sim::SimMouse> mouse = sim::SimMouse::create(*radio, {});
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  SimControl control{mouse, &keyboard};
};

// Runs the lines through one control, first with no HID reader and then with one. The mouse keeps
// its state between rows, so a row's answer can depend on the rows above it.
TEST_F(SimControlTest, EachLineIsAnsweredOkOrWithWhatIsWrong) {
  testkit::TempDir dir;
  const auto wav = dir.path() / "a.wav";
  testkit::write_wav(wav, std::vector<std::int16_t>(1600, 500));
  const std::string usage = "error: usage: hold sw1|sw2 <wav> [drop <first> <count>]...";
  const std::string button = "error: usage: button left|right|middle|sw3|sw4 down|up";
  // Order matters from "power off" on: it takes the HID link down, so the next "wheel 1" fails. A
  // second "power off" is still "ok", and "power on" makes the same wheel line work again.
  // "reboot" drops the link too, so the rows after it expect an error, and a row that needs the
  // link belongs above it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "error: empty command"},
      {"jump", "error: unknown command jump"},
      {"reboot now", "error: unknown command reboot"},
      {"keys now", "error: unknown command keys"},
      {"hold", usage},
      {"hold sw3 " + wav.string(), usage},
      {"hold sw1 " + wav.string() + " drop 1", "error: expected drop <first> <count>"},
      {"hold sw1 " + wav.string() + " drop x 2", "error: expected drop <first> <count>"},
      {"hold sw1 " + wav.string(), "ok"},
      {"hold sw2 " + wav.string() + " drop 2 3 drop 7 1", "ok"},
      {"button", button},
      {"button sw2 down", button},
      {"button left pressed", button},
      {"button left down extra", button},
      {"button left down", "ok"},
      {"button sw4 up", "ok"},
      {"wheel", "error: usage: wheel <steps>"},
      {"wheel 0", "error: usage: wheel <steps>"},
      {"wheel +1", "error: usage: wheel <steps>"},
      {"wheel 99999999999", "error: usage: wheel <steps>"},
      {"wheel -3", "ok"},
      {"move 1", "error: usage: move <dx> <dy>"},
      {"move 0 0", "error: usage: move <dx> <dy>"},
      {"move 1 y", "error: usage: move <dx> <dy>"},
      {"move -4 0", "ok"},
      {"battery", "error: usage: battery <level 0..255>"},
      {"battery 256", "error: usage: battery <level 0..255>"},
      {"battery -1", "error: usage: battery <level 0..255>"},
      {"battery 42", "ok"},
      {"battery 255", "ok"},
      {"pick-file /tmp/x", "error: the file dialog is the desktop's own"},
      {"power", "error: usage: power on|off"},
      {"power down", "error: usage: power on|off"},
      {"power off now", "error: usage: power on|off"},
      {"power off", "ok"},
      {"wheel 1", "error: the mouse's HID link is down"},
      {"power off", "ok"},
      {"power on", "ok"},
      {"wheel 1", "ok"},
      {"reboot", "ok"},
      {"button left up", "error: the mouse's HID link is down"},
      {"wheel 1", "error: the mouse's HID link is down"},
      {"move 1 1", "error: the mouse's HID link is down"},
  };
  // These lines are well formed and the link is up, so the missing reader is the one thing left to
  // refuse them. This has to run before the listener below exists.
  for (const char* line : {"button left down", "wheel 1", "move 1 1"})
    EXPECT_EQ(control.run(line), "error: nothing reads the mouse's HID input") << line;
  HidListener listener(mouse->hid());
  for (const auto& [line, answer] : cases)
    EXPECT_EQ(control.run(line), answer) << line;
  // The folder holds only a.wav, so this name cannot be opened. Just the "error: " prefix is
  // compared, not the reason that follows.
  EXPECT_TRUE(control.run("hold sw1 " + (dir.path() / "none.wav").string()).starts_with("error: "));
}

// Only a regular WAV file of bounded size is read: a folder, a FIFO nobody writes, an endless
// device or a huge file is answered with one error line, nothing read from it.
TEST_F(SimControlTest, HoldRefusesWhatIsNotABoundedWavFile) {
  testkit::TempDir dir;
  const auto fifo = dir.path() / "pipe.wav";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // file's kind therefore has to be found out without such a wait, or the command would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir.path() / "huge.wav";
  testkit::write_wav(huge, std::vector<std::int16_t>(16, 1));
  // Grows a valid small WAV to one byte over the limit, the smallest size that is refused. Its
  // header stays intact, so the size alone is the reason for the error.
  std::filesystem::resize_file(huge, sim::kMaxWavBytes + 1);
  const struct {
    std::filesystem::path path;
    std::string answer;
  } cases[] = {
      {dir.path(), "error: cannot read " + dir.path().string() + ": not a regular file"},
      {fifo, "error: cannot read " + fifo.string() + ": not a regular file"},
      {"/dev/zero", "error: cannot read /dev/zero: not a regular file"},
      {huge, fmt::format("error: cannot read {}: file is larger than {} bytes", huge.string(),
                         sim::kMaxWavBytes)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(control.run("hold sw1 " + c.path.string()), c.answer) << c.path;
}

// Follows the recording through several calls: "keys" hands over what was posted and empties the
// list, so a second call with no post between answers "ok []".
TEST_F(SimControlTest, KeysAnswersTheEventsSinceTheLastCall) {
  EXPECT_EQ(control.run("keys"), "ok []");
  EXPECT_TRUE(keyboard.post(
      {platform::KeyEventType::FlagsChanged, 0x37, platform::key_flags::command, {}}));
  EXPECT_TRUE(
      keyboard.post({platform::KeyEventType::KeyDown, 0x09, platform::key_flags::command, {}}));
  EXPECT_TRUE(keyboard.post({platform::KeyEventType::KeyUp, 0x09, platform::key_flags::none, {}}));
  // Key codes and flags come out in decimal: 0x37 is 55, 0x09 is 9, and the command flag is
  // 1048576. Events keep the order in which they were posted.
  EXPECT_EQ(control.run("keys"), R"(ok [{"type":"flags","key":55,"flags":1048576,"text":""},)"
                                 R"({"type":"down","key":9,"flags":1048576,"text":""},)"
                                 R"({"type":"up","key":9,"flags":0,"text":""}])");
  // Spaces around the command are ignored, and the three events above are not reported twice.
  EXPECT_EQ(control.run(" keys "), "ok []");
  // Characters beyond the basic plane, an unpaired surrogate, and a quote that JSON escapes.
  EXPECT_TRUE(keyboard.post({platform::KeyEventType::KeyDown, 0, 0, u"你\"\U0001F600\xD800"}));
  // The UTF-16 text becomes UTF-8: the emoji's surrogate pair is joined into one character, the
  // lone 0xD800 turns into U+FFFD, and the quote gets a backslash.
  EXPECT_EQ(control.run("keys"),
            "ok [{\"type\":\"down\",\"key\":0,\"flags\":0,\"text\":\"你\\\"\U0001F600\uFFFD\"}]");

  // A null keyboard is allowed and means that there is no recording to read, so "keys" answers
  // with an error rather than an empty list.
  SimControl on_a_display(mouse, nullptr);
  EXPECT_EQ(on_a_display.run("keys"), "error: key events go to the X11 display");
}

TEST_F(SimControlTest, PickFileSetsTheDialogsAnswer) {
  std::vector<std::optional<std::string>> answers;
  // Collects what the control passes on. A refused line must not reach this callback, which is why
  // four commands leave only two entries.
  control.set_file_dialog([&](std::optional<std::string> path) { answers.push_back(path); });
  // Spaces inside the path are kept and the one at the end is dropped, so a path needs no quoting.
  // With no path at all, the next line passes on nullopt.
  EXPECT_EQ(control.run("pick-file /tmp/fw dir/app update.bin "), "ok");
  EXPECT_EQ(control.run("pick-file"), "ok");
  EXPECT_EQ(control.run("pick-file fw.bin"), "error: the path must be absolute");
  EXPECT_EQ(control.run("pick-filex /a"), "error: unknown command pick-filex");
  EXPECT_EQ(answers,
            (std::vector<std::optional<std::string>>{"/tmp/fw dir/app update.bin", std::nullopt}));
  // Taking the callback away brings back the answer of a control that never had one.
  control.set_file_dialog(nullptr);
  EXPECT_EQ(control.run("pick-file /a"), "error: the file dialog is the desktop's own");
}

// The HID commands as the engine's input monitor sees them: the mouse's device is found by its
// product name, its reports become the monitor's events, and a reboot releases and resets.
TEST_F(SimControlTest, HidCommandsReachTheInputMonitor) {
  auto [tx, rx] = sync::mpsc::channel<MouseInputEvent>();
  auto monitor = input::HidMonitorHandle::start(mouse->hid(), sync::system_clock(), tx);
  // The monitor may not be reading yet when start returns. A command sent too early would be
  // answered with "nothing reads the mouse's HID input".
  ASSERT_TRUE(testkit::eventually([&] { return mouse->hid_listened(); }));
  for (const char* line : {"button sw3 down", "button left down", "button left up", "wheel -2",
                           "button sw4 down", "move 12 -3"})
    EXPECT_EQ(control.run(line), "ok") << line;
  // Motion is left out because it is summed apart. Left is pressed and let go, while sw3 and sw4
  // stay down for the reboot step below.
  const std::vector<MouseInputEvent> expected = {
      MouseInputEvent::Button{"sw3", true},   MouseInputEvent::Button{"left", true},
      MouseInputEvent::Button{"left", false}, MouseInputEvent::Scroll{-2},
      MouseInputEvent::Button{"sw4", true},
  };
  // Motion is summed per flush period, so it may come in more than one event.
  std::vector<MouseInputEvent> seen;
  MouseInputEvent::Motion moved;
  const auto limit = testkit::real_time_limit();
  // Both conditions are needed, since motion can come before or after the last button event. For
  // example, {5, -1} and {7, -2} add up to {12, -3} and end the wait; a wrong sum keeps it going
  // until recv gives nothing and the assertion fails.
  while (seen.size() < expected.size() || moved != MouseInputEvent::Motion{12, -3}) {
    auto next = rx.recv(limit);
    ASSERT_TRUE(next) << "after " << seen.size() << " events";
    if (const auto* motion = std::get_if<MouseInputEvent::Motion>(&next->value)) {
      moved.dx += motion->dx;
      moved.dy += motion->dy;
    } else {
      seen.push_back(*next);
    }
  }
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(control.run("reboot"), "ok");
  std::vector<MouseInputEvent> released;
  // Three events are due: releases for sw3 and sw4, then the reset. Left was already up, so it
  // gets no second release.
  while (released.size() < 3) {
    auto next = rx.recv(limit);
    ASSERT_TRUE(next);
    released.push_back(*next);
  }
  // Held keys are let go, in no fixed order, before the reset.
  EXPECT_EQ(released.back(), MouseInputEvent(MouseInputEvent::Reset{}));
  released.pop_back();
  EXPECT_TRUE((released == std::vector<MouseInputEvent>{MouseInputEvent::Button{"sw3", false},
                                                        MouseInputEvent::Button{"sw4", false}}) ||
              (released == std::vector<MouseInputEvent>{MouseInputEvent::Button{"sw4", false},
                                                        MouseInputEvent::Button{"sw3", false}}));
  monitor.stop();
}

// Covers the server's life from outside. The "ctl" folder is not made by the test, so start has to
// create it, and the inner scope ends the server before the last checks.
TEST_F(SimControlTest, TheSocketAnswersItsOwnerAndIsGoneWithTheServer) {
  testkit::TempDir dir;
  const auto socket = dir.path() / "ctl" / "sim.sock";
  {
    auto server = SimControlServer::start(socket, std::make_shared<SimControl>(mouse, &keyboard));
    ASSERT_TRUE(server) << server.error();
    // Exactly 0600: the mask keeps the permission bits for owner, group and others, so one extra
    // bit fails the comparison.
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ask_sim_control(socket, "keys"), "ok []");
    // The result tells three cases apart: 0 for an "ok" answer, 1 for an error answer, and 2
    // further down, when no server can be reached.
    EXPECT_EQ(send_sim_command(socket, "reboot"), 0);
    EXPECT_EQ(send_sim_command(socket, "jump"), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(send_sim_command(socket, "reboot"), 2);
  EXPECT_FALSE(ask_sim_control(socket, "keys"));
}

// A client that stops halfway through a line (or never reads) holds up no other.
TEST_F(SimControlTest, AHalfSentLineHoldsUpNoOtherClient) {
  testkit::TempDir dir;
  const auto socket = dir.path() / "sim.sock";
  auto server = SimControlServer::start(socket, std::make_shared<SimControl>(mouse, &keyboard));
  ASSERT_TRUE(server) << server.error();
  auto stalled = testkit::UnixLineClient::connect(socket);
  ASSERT_TRUE(stalled);
  // No newline yet, so the server holds an unfinished line and this connection stays open while
  // the two requests below are answered on their own connections.
  ASSERT_TRUE(stalled->send("batt"));
  EXPECT_EQ(ask_sim_control(socket, "keys"), "ok []");
  EXPECT_EQ(ask_sim_control(socket, "battery 80"), "ok");
  // The half-sent line is still its client's own.
  ASSERT_TRUE(stalled->send("ery 70\n"));
  // The two pieces join to "battery 70". An "ok" shows that the first half was kept and that the
  // other client's "battery 80" did not mix into it.
  EXPECT_EQ(stalled->read_line(), "ok");
}

// A socket that takes the line and never answers: the command line gives up with a clear text.
TEST(SimControlClient, ASocketThatNeverAnswersIsGivenUpOnAtTheLimit) {
  testkit::TempDir dir;
  const auto socket = dir.path() / "mute.sock";
  // A bare listening socket that nobody accepts from: the kernel still queues the connection, so
  // connecting and sending work and only the answer is missing.
  const int listener = testkit::listen_unix(socket);
  ASSERT_GE(listener, 0);
  // The short limit of 100 ms keeps the test quick and shows up in the text. The whole error is
  // compared, including the socket's path.
  EXPECT_EQ(
      ask_sim_control(socket, "keys", std::chrono::milliseconds(100)),
      fail("no answer from " + socket.string() + " within 100 ms: is the client busy or stuck?"));
  ::close(listener);
}

}  // namespace
}  // namespace kestrival::shell
