// The sim-control socket: lets a person or a browser test drive the simulated mouse, and see
// what the client did, while the client runs. A Unix socket, owner-only, in the per-user data
// folder; one command a line, each answered with one line, "ok" (or "ok <data>") or
// "error: <text>":
//
//   hold sw1|sw2 <wav> [drop <first> <count>]...   the key held for the WAV's length (16 kHz mono
//                                                  16-bit), optionally without some frames
//   reboot                                         the mouse restarts (its links drop, its HID
//                                                  device is unplugged until it has booted)
//   button left|right|middle|sw3|sw4 down|up       a button or key of the mouse, through its HID
//                                                  device
//   wheel <steps>                                  wheel steps (signed, not 0)
//   move <dx> <dy>                                 relative motion (signed, not both 0)
//   battery <level>                                the battery level byte the mouse reports,
//                                                  0..255 (above 100 the client reads unknown)
//   keys                                           "ok <json>": the key events the recording
//                                                  keyboard was given since the last `keys`
//   pick-file [<absolute path>]                    what the loopback host's file dialog answers
//                                                  from now on: the path, or without one
//                                                  "cancelled"
//
// The HID commands answer "error: nothing reads the mouse's HID input" until the engine's input
// monitor (running while debug mode is on) has opened the device, and "error: the mouse's HID
// link is down" while the mouse is off or booting. `keys` answers "error: key events go to the X11
// display" when the client types on a real display, and `pick-file` "error: the file dialog is the
// desktop's own" outside the loopback host. The `keys` JSON is an array of events, oldest first,
// each
//   {"type":"down"|"up"|"flags","key":<macOS virtual key code>,"flags":<modifier mask>,"text":"…"}
// with the modifier masks of platform/keyboard.hpp (shift 131072, control 262144, option 524288,
// command 1048576) and "text" the characters the event types in place of the key's own (UTF-8,
// "" when none).
//
// Only connections of the same user are served, each as its bytes come, so a client that stops
// halfway through a line holds up no other.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/sim/mouse.hpp"

namespace kestrival::shell {

inline constexpr std::string_view sim_control_socket_name = "sim-control.sock";

// The per-user data folder's socket; "kestrival-data/sim-control.sock" without a home.
[[nodiscard]] std::filesystem::path sim_control_socket_path();

// Sets what the file dialog answers from now on; none: "cancelled".
using FileDialogAnswer = std::function<void(std::optional<std::string> path)>;

// What the commands act on, and the one piece of state they keep (the file dialog's answer).
// Every member may be called from any thread.
class SimControl {
 public:
  // `keyboard`: the recording keyboard the client types on, none when it types on a display;
  // it must outlive this. `keys` takes the events it answers out of its record.
  SimControl(std::shared_ptr<sim::SimMouse> mouse, platform::RecordingKeyboard* keyboard);

  // One command line: "ok", "ok <data>" or "error: <text>".
  [[nodiscard]] std::string run(std::string_view line);

  // The host's file dialog, once there is one that can be told; none (the default): the
  // desktop's own dialog, which a command cannot answer.
  void set_file_dialog(FileDialogAnswer answer);

 private:
  std::string keys();
  std::string pick_file(std::string_view rest);

  std::shared_ptr<sim::SimMouse> mouse_;
  platform::RecordingKeyboard* keyboard_;
  std::mutex mutex_;
  FileDialogAnswer file_dialog_;
};

class SimControlServer {
 public:
  // Binds `socket` in its owner-only folder (whatever an earlier run left at its place, a link
  // never followed, is replaced) and serves until destroyed, each connection on a thread of its
  // own; the stop waits a bounded time for a command still running. The error is the failing
  // call's text.
  [[nodiscard]] static Result<std::unique_ptr<SimControlServer>, std::string> start(
      const std::filesystem::path& socket, std::shared_ptr<SimControl> control);
  ~SimControlServer();

  struct Impl;

 private:
  explicit SimControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// How long the command line waits for the running client's answer.
inline constexpr std::chrono::milliseconds sim_control_answer_limit = std::chrono::seconds(10);

// Sends `line` to the socket and gives the answer line (without its line feed); the error when
// the socket cannot be reached, closes without an answer or gives none within `limit`.
[[nodiscard]] Result<std::string, std::string> ask_sim_control(
    const std::filesystem::path& socket, const std::string& line,
    std::chrono::milliseconds limit = sim_control_answer_limit);

// The command line's side: sends `line` to the socket and prints the answer; 0 for "ok", 1 for
// an error answer, 2 when the socket cannot be reached or does not answer in time.
int send_sim_command(const std::filesystem::path& socket, const std::string& line);

}  // namespace kestrival::shell
