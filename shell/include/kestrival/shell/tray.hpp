// The tray menu: the mouse's connection and battery, the SW1 dictation mode, the show-HUD
// option, and open, reconnect and quit. Built once at set-up and brought up to date from every
// snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "kestrival/shell/host.hpp"
#include "kestrival/shell/shell_config.hpp"

namespace kestrival::shell {

inline constexpr std::string_view tray_id = "kestrival-tray";
inline constexpr std::string_view tray_tooltip = product_title;

// What the menu shows of one snapshot.
struct TrayState {
  core::engine::ConnectionStatus connection_status = core::engine::ConnectionStatus::Disconnected;
  std::optional<unsigned> battery_percent = {};  // of its `mouse_status`, when it has one
  std::string dictation_mode = {};               // dictation_mode() of its configuration
  bool show_hud_on_record = false;
  bool operator==(const TrayState&) const = default;
};

// "wechat" while WeChat dictation is on, else the JSON word of the recognition provider.
[[nodiscard]] std::string dictation_mode(const core::config::AppConfig& config);
[[nodiscard]] TrayState tray_state(core::engine::ConnectionStatus connection_status,
                                   std::optional<unsigned> battery_percent,
                                   const core::config::AppConfig& config);
// "鼠标 · 已连接 · 80%" while connected or recording with a battery reading, else "鼠标 · 未连接".
[[nodiscard]] std::string status_text(const TrayState& state);

// What the menu's actions need of the engine. Each call may block for as long as the engine
// takes; the tray calls them on task threads of its own, never on the main thread.
class TrayEngine {
 public:
  virtual ~TrayEngine() = default;
  // The committed configuration's answer: an error text when the engine refused the patch.
  [[nodiscard]] virtual Result<void, std::string> patch_config(json::Value patch) = 0;
  virtual void disconnect() = 0;
  virtual void connect() = 0;
  // A fresh snapshot, as the menu shows it.
  [[nodiscard]] virtual TrayState tray_state() = 0;
};

// A handle to the installed menu; copies share it. Host and engine must outlive every copy and
// the tasks that the menu's actions start.
class TrayMenu {
 public:
  // Builds the menu, syncs it with `first`, then shows the icon; the host's error when any part
  // cannot be made.
  [[nodiscard]] static HostResult<TrayMenu> install(Host& host, TrayEngine& engine,
                                                    const TrayState& first);

  // Writes the status text and the five check marks; failing setters are skipped. Any thread.
  void sync(const TrayState& state) const;
  // The handler of a menu choice by entry id; main thread, never blocks.
  void action(std::string_view id) const;

 private:
  TrayMenu(Host& host, TrayEngine& engine) : host_(&host), engine_(&engine) {}
  void spawn(std::string name, std::function<void()> work) const;
  void patch(json::Value patch) const;
  Host* host_;
  TrayEngine* engine_;
};

}  // namespace kestrival::shell
