// What the shell's tests set an engine and the fake desktop up with.
#pragma once

#include <filesystem>
#include <memory>

#include "fake_host.hpp"
#include "kestrival/core/engine.hpp"
#include "kestrival/shell/tray.hpp"

namespace kestrival::shell::testing_support {

// A tray engine that accepts everything and does nothing.
class TrayDouble final : public TrayEngine {
 public:
  Result<void, std::string> patch_config(json::Value) override { return {}; }
  void disconnect() override {}
  void connect() override {}
  TrayState tray_state() override { return {}; }
};

// The two windows, the main one shown, on one 1440 × 900 monitor.
inline void add_client_windows(FakeHost& host) {
  host.add_window("main", {.visible = true, .monitor = 0});
  host.add_window("hud", {.monitor = 0});
  host.set_monitors({{"one", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 1.0}}, 0);
}

// An engine's set-up over fakes, its files below `dir`, recognition off.
inline core::engine::EngineSetup engine_setup_in(
    const std::filesystem::path& dir, std::shared_ptr<sync::BlockingPool> pool,
    std::shared_ptr<const input::ime::ImeInputSources> ime_sources, platform::Keyboard& keyboard,
    platform::Clipboard& clipboard) {
  core::engine::EngineSetup setup;
  setup.asr = std::make_shared<asr::AsrRunner>(*pool);
  setup.pool = std::move(pool);
  setup.ime_sources = std::move(ime_sources);
  setup.ime_socket = input::ime::SocketLocation{dir / "ime" / "ime.sock", true};
  setup.ports.keyboard = &keyboard;
  setup.ports.clipboard = &clipboard;
  setup.config.recordings_dir = dir / "recordings";
  setup.config.asr.provider = asr::AsrProvider::Disabled;
  setup.config_path = dir / "config.json";
  return setup;
}

}  // namespace kestrival::shell::testing_support
