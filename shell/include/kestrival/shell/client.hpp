// The client's engine side: the platform ports of this desktop, the engine started at set-up,
// the command bodies and their dispatcher, and the engine's shutdown after the event loop.
//
// On Linux the only Bluetooth backend is the simulated radio: the client installs one with a
// simulated mouse on the air, which the engine finds and connects to as it would the real one.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/shell/commands.hpp"
#include "kestrival/shell/engine_bodies.hpp"
#include "kestrival/shell/host.hpp"
#include "kestrival/shell/sim_control.hpp"

namespace kestrival::shell {

class ClientRuntime {
 public:
  // The ports, the simulated radio and mouse, the bodies; no engine yet. The error is the
  // failing part's text.
  [[nodiscard]] static Result<std::unique_ptr<ClientRuntime>, std::string> create();
  ~ClientRuntime();

  // The commands of the sim-control socket (which serves them from create() on).
  [[nodiscard]] SimControl& sim_control();

  // The table the host's bridge calls; commands that use the engine wait for set_up().
  [[nodiscard]] CommandDispatcher& dispatcher();
  // The set-up step on the host's main thread, once its windows exist.
  [[nodiscard]] HostResult<void> set_up(Host& host);
  // After the event loop: the engine's shutdown, then every wait of the client's context
  // cancelled, the command table closed and the calls still running, the forwarder, the
  // heartbeat and the blocking pool's jobs waited for, all of it cut off at `until` (5 s after
  // the exit request). False when it was cut off: the caller must then end the process without
  // unwinding (end_process_now).
  [[nodiscard]] bool shut_down(std::chrono::steady_clock::time_point until);
  // Whether the loop ended for the restart that follows an installed update.
  [[nodiscard]] bool restart_requested() const;

  struct Impl;

 private:
  explicit ClientRuntime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrival::shell
