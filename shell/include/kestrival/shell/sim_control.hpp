// The sim-control socket: lets a person or a browser test make the simulated mouse speak while
// the client runs. A Unix socket, owner-only, in the per-user data folder; one command a line,
// each answered with one line, "ok" or "error: <text>":
//
//   hold sw1|sw2 <wav> [drop <first> <count>]...   the key held for the WAV's length (16 kHz mono
//                                                  16-bit), optionally without some frames
//   reboot                                         the mouse restarts (its links drop)
//
// Only connections of the same user are served.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/sim/mouse.hpp"

namespace kestrival::shell {

inline constexpr std::string_view sim_control_socket_name = "sim-control.sock";

// The per-user data folder's socket; "kestrival-data/sim-control.sock" without a home.
[[nodiscard]] std::filesystem::path sim_control_socket_path();

// One command line carried out on `mouse`: "ok" or "error: <text>".
[[nodiscard]] std::string run_sim_command(sim::SimMouse& mouse, std::string_view line);

class SimControlServer {
 public:
  // Binds `socket` (a stale socket file there is replaced; its folder is made owner-only) and
  // serves on a thread of its own until destroyed. The error is the failing call's text.
  [[nodiscard]] static Result<std::unique_ptr<SimControlServer>, std::string> start(
      const std::filesystem::path& socket, std::shared_ptr<sim::SimMouse> mouse);
  ~SimControlServer();

  struct Impl;

 private:
  explicit SimControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The command line's side: sends `line` to the socket and prints the answer; 0 for "ok", 1 for
// an error answer, 2 when the socket cannot be reached.
int send_sim_command(const std::filesystem::path& socket, const std::string& line);

}  // namespace kestrival::shell
