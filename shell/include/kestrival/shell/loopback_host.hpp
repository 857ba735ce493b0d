// LoopbackHost: the shell over HTTP on 127.0.0.1, for browser tests and development only. A
// browser opens the pages at the address it prints, with the per-launch token in the URL:
//   http://127.0.0.1:<port>/index.html?token=<token>            (main)
//   http://127.0.0.1:<port>/index.html?token=<token>&label=hud#/hud
//
// Requests:
//   GET  /__kestrival/bridge.js           the bridge script (HTTP transport; holds no secret)
//   POST /__kestrival/invoke              body {cmd, args}: answered with the bridge's envelope
//   GET  /__kestrival/events?label=<w>    server-sent events for window <w>, until it goes
//   GET  anything else                    the application's files; HTML gets the bridge script
//                                         as its first script
// Every request must name the host's own address in Host (so a rebound DNS name cannot reach
// it). Invoke and events must carry the token in X-Kestrival-Token; invoke must carry the host's
// own Origin, and an Origin on any request must be it. Refusals: 403 with a short text, sent
// before any byte of a body is waited for.
//
// There are no native windows: `main` and `hud` are kept as state, on one monitor of 1920 ×
// 1080; the tray is kept as state too; the file dialog answers "cancelled" until told another
// answer (answer_pick_file); the opener runs xdg-open.
//
// Threads: start() and run() on the thread that made the host (its main thread). A command's
// body runs on the thread that took its connection; the host's stop closes every connection and
// waits for no body still under way (its answer goes nowhere).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "kestrival/shell/asset_source.hpp"
#include "kestrival/shell/bridge.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

// What one client may hold of the host. A full host makes room for a new connection by closing
// the oldest one whose thread waits for bytes of its head (connection_slots.hpp: to a newcomer
// that has sent nothing, only a silent one or one unfinished for `unfinished_gives_way_after`
// gives way, and such a newcomer gets `first_bytes_within` for its first bytes); when none may give
// way, the new one is answered 503 and closed, as is one whose thread cannot start. A request (its
// head of at most 16 KiB, the blank line included, and its body) must have come whole within
// `request_within` of the connection; a longer head is answered 431. Host, Origin and the token are
// checked as soon as the head is whole, before any wait for the body: a refused request is answered
// 403 and closed at once. The last `token_only` connections are kept for requests with the token: a
// connection taken while the others are all still unchecked must show its whole head within
// `token_only_head_within` and carry the token, else it is closed (503 for a page's request).
struct LoopbackLimits {
  std::size_t connections = 64;
  std::size_t token_only = 8;
  std::chrono::milliseconds request_within = std::chrono::seconds(30);
  std::chrono::milliseconds token_only_head_within = std::chrono::milliseconds(250);
  std::chrono::milliseconds unfinished_gives_way_after = std::chrono::seconds(1);
  std::chrono::milliseconds first_bytes_within = std::chrono::milliseconds(20);
};

class LoopbackHost final : public Host {
 public:
  // Binds 127.0.0.1:`port` (0: a free port) and makes the token; the server starts serving at
  // once. The error is the system's text for the failing socket call.
  [[nodiscard]] static Result<std::unique_ptr<LoopbackHost>, std::string> start(
      const AssetSource& assets, CommandDispatcher& dispatcher, std::uint16_t port = 0,
      LoopbackLimits limits = {});
  ~LoopbackHost() override;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // "http://127.0.0.1:<port>".
  [[nodiscard]] std::string origin() const;
  // The page of a window with the token: origin() + "/index.html?token=..." (+ "&label=hud#/hud").
  [[nodiscard]] std::string page_url(std::string_view label) const;

  // What every later file dialog answers: the path, or none for "cancelled". Any thread.
  void answer_pick_file(std::optional<std::string> path);

  // Runs the main loop until exit() is called; returns the exit code.
  int run();

  Windows& windows() override;
  Tray& tray() override;
  Dialogs& dialogs() override;
  Opener& opener() override;
  Emitter& emitter() override;
  platform::AppIcon& app_icon() override;
  sync::MainThread& main_thread() override;
  void exit(int code) override;
  std::optional<std::chrono::steady_clock::time_point> exit_requested_at() const override;

  struct Impl;

 private:
  explicit LoopbackHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrival::shell
