/*
 * Chooses a host from the command line, prepares its windows and runs it, and its result becomes
 * the exit code. No argument means the GTK host and `--loopback-host` the loopback one, while any
 * other first argument gets a usage line and code 2. A host that cannot start gives 101. The
 * assets and the dispatcher live in `run`'s frame, so they outlast whichever host is handed
 * references to them.
 */
#include "kestrival/shell/run.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/shell/appearance.hpp"
#include "kestrival/shell/embedded_asset_source.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/shell/loopback_host.hpp"
#include "kestrival/shell/window_sync.hpp"

namespace kestrival::shell {

namespace {

// Until the command table is plugged in, every command is unknown to this build.
class NoCommands final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view) const override { return std::nullopt; }
  Outcome run(const Call& call) override { return fail(command_not_found(call.command)); }
};

// The windows are hidden, never closed; the icon follows the system look.
void prepare(Host& host) {
  host.windows().on_window_event(main_window, [&host](WindowEvent event) {
    if (event == WindowEvent::CloseRequested) (void)host.windows().hide(main_window);
    if (event == WindowEvent::ThemeChanged)
      appearance::sync_app_icon(host, core::config::ThemeMode::System);
  });
  // The handler above reacts to changes only, so the icon is set once here for the look at start.
  appearance::sync_app_icon(host, core::config::ThemeMode::System);
  prepare_hud_window(host);
}

int run_loopback(std::uint16_t port, const AssetSource& assets, CommandDispatcher& dispatcher) {
  auto host = LoopbackHost::start(assets, dispatcher, port);
  if (!host) {
    fmt::print(stderr, "cannot start the loopback host: {}\n", host.error());
    return 101;
  }
  prepare(**host);
  fmt::print("main: {}\nhud: {}\n", (*host)->page_url(main_window), (*host)->page_url(hud_window));
  // Standard output is block-buffered on a pipe: without the flush a reader would not see the two
  // addresses while `run` blocks.
  std::fflush(stdout);
  return (*host)->run();
}

int run_desktop(const AssetSource& assets, CommandDispatcher& dispatcher) {
  auto data = fs::data_dir();
  // Without a data folder this relative path is used, which resolves against the working
  // directory.
  const auto data_dir = data ? *data : std::filesystem::path("kestrival-data");
  auto host = GtkHost::start(assets, dispatcher, {.data_dir = data_dir});
  if (!host) {
    fmt::print(stderr, "cannot start the desktop host: {}\n", host.error());
    return 101;
  }
  prepare(**host);
  return (*host)->run();
}

}  // namespace

int run(int argc, char** argv) {
  log::init();
  EmbeddedAssetSource assets;
  NoCommands dispatcher;
  if (argc >= 2 && std::string_view(argv[1]) == "--loopback-host") {
    std::uint16_t port = 0;
    if (argc >= 3) {
      const std::string_view text = argv[2];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      // Both tests are needed: "80x" parses as 80 without an error but stops before the end, while
      // "70000" overflows sixteen bits and sets `ec`, as does an empty text.
      if (ec != std::errc() || end != text.data() + text.size()) {
        fmt::print(stderr, "kestrival-client: not a port: {}\n", text);
        return 2;
      }
    }
    return run_loopback(port, assets, dispatcher);
  }
  if (argc >= 2) {
    fmt::print(stderr, "usage: kestrival-client [--loopback-host [PORT]]\n");
    return 2;
  }
  return run_desktop(assets, dispatcher);
}

}  // namespace kestrival::shell
