/*
 * Builds the tray menu, keeps its marks in line with the configuration, and turns clicks into
 * engine calls or configuration patches. The ids tie it together: menu_entries assigns them,
 * install and sync find entries by them, and action receives them back. Work that goes to the
 * engine runs on a detached task, not in the menu callback. A patch that is accepted does not
 * touch the marks here; a refused one puts them back from the engine's state.
 */
#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/shell/icons.hpp"
#include "kestrival/shell/tray.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace {

// The dictation modes in menu order: three are the recognition providers' JSON words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> mode_items = {{
    {"local_sense_voice", "本地离线识别"},
    {"open_ai_compatible", "云端识别"},
    {"wechat", "微信输入法"},
    {"disabled", "仅保存录音"},
}};

constexpr std::string_view status_id = "status";
constexpr std::string_view hud_id = "hud";
// Also a key in mode_items, and the two must stay equal: dictation_mode returns this id and the
// marks are found by comparing with it.
constexpr std::string_view wechat_id = "wechat";

using core::engine::ConnectionStatus;

std::string_view connection_label(ConnectionStatus status) {
  // There is no default case, so a compiler that checks switches can point out a status added
  // later.
  switch (status) {
    case ConnectionStatus::Connecting:
      return "连接中";
    case ConnectionStatus::Connected:
      return "已连接";
    case ConnectionStatus::Recording:
      return "录音中";
    case ConnectionStatus::Ota:
      return "固件更新中";
    case ConnectionStatus::Disconnected:
    case ConnectionStatus::Checking:
      return "未连接";
  }
  std::abort();  // unreachable
}

// The entries carry no state yet: install fills in the status text and the marks before handing
// them to the host.
std::vector<TrayEntry> menu_entries() {
  using Kind = TrayEntry::Kind;
  TrayEntry modes{.kind = Kind::Submenu, .text = "SW1 听写方式"};
  for (auto [id, text] : mode_items)
    modes.children.push_back(
        {.kind = Kind::Check, .id = std::string(id), .text = std::string(text)});
  std::vector<TrayEntry> menu;
  menu.push_back(
      {.kind = Kind::Item, .id = std::string(status_id), .text = "鼠标连接状态", .enabled = false});
  menu.push_back(std::move(modes));
  menu.push_back({.kind = Kind::Check, .id = std::string(hud_id), .text = "录音时显示悬浮条"});
  menu.push_back({.kind = Kind::Separator});
  menu.push_back({.kind = Kind::Item, .id = "open", .text = "打开 Kestrival 控制面板"});
  menu.push_back({.kind = Kind::Item, .id = "reconnect", .text = "重新连接鼠标"});
  menu.push_back({.kind = Kind::Item, .id = "quit", .text = "退出 Kestrival"});
  return menu;
}

}  // namespace

std::string dictation_mode(const core::config::AppConfig& config) {
  // The flag wins over the provider, which keeps its value in the configuration while the flag is
  // set.
  if (config.wechat_dictation) return std::string(wechat_id);
  return std::string(asr::json_name(config.asr.provider));
}

TrayState tray_state(ConnectionStatus connection_status, std::optional<unsigned> battery_percent,
                     const core::config::AppConfig& config) {
  return {connection_status, battery_percent, dictation_mode(config), config.show_hud_on_record};
}

std::string status_text(const TrayState& state) {
  const auto label = connection_label(state.connection_status);
  const bool live = state.connection_status == ConnectionStatus::Connected ||
                    state.connection_status == ConnectionStatus::Recording;
  // A battery level is shown only with a live connection: 80 gives "鼠标 · 已连接 · 80%" when
  // connected, but "鼠标 · 未连接" when disconnected, even if a level is still passed in.
  if (live && state.battery_percent)
    return fmt::format("鼠标 · {} · {}%", label, *state.battery_percent);
  return fmt::format("鼠标 · {}", label);
}

HostResult<TrayMenu> TrayMenu::install(Host& host, TrayEngine& engine, const TrayState& first) {
  TrayMenu menu(host, engine);
  const auto icon = icons::tray_rgba();
  // The event callback holds its own copy of menu, so it does not depend on the local object or on
  // the one returned.
  TraySpec spec{
      .id = std::string(tray_id),
      .tooltip = std::string(tray_tooltip),
      .menu = menu_entries(),
      .icon_rgba = icon,
      .icon_width = icons::tray_size,
      .icon_height = icons::tray_size,
      .icon_is_template = true,
      .menu_on_left_click = true,
      .on_menu_event = [menu](std::string_view id) { menu.action(id); },
  };
  // The host makes the items and shows the icon in one step, so the first state goes into the
  // entries themselves: the menu is right before the icon appears.
  for (auto& entry : spec.menu) {
    if (entry.id == status_id) entry.text = status_text(first);
    if (entry.id == hud_id) entry.checked = first.show_hud_on_record;
    for (auto& child : entry.children)
      child.checked = child.id == first.dictation_mode;
  }
  if (auto installed = host.tray().install(std::move(spec)); !installed)
    return fail(installed.error());
  return menu;
}

// Sets the text and every mark anew instead of tracking changes, so it also corrects a mark that a
// click has altered. A tray call that fails is ignored and the others still run.
void TrayMenu::sync(const TrayState& state) const {
  Tray& tray = host_->tray();
  (void)tray.set_text(status_id, status_text(state));
  for (auto [id, text] : mode_items)
    (void)tray.set_checked(id, id == state.dictation_mode);
  (void)tray.set_checked(hud_id, state.show_hud_on_record);
}

// Nobody waits for the work or learns its outcome. If the task cannot start, the work is dropped
// and only a warning remains.
void TrayMenu::spawn(std::string name, std::function<void()> work) const {
  auto task = sync::Task::spawn(std::move(name), sync::Context(sync::system_clock()),
                                [work = std::move(work)](const sync::Context&) { work(); });
  if (task)
    task->detach();
  else
    log::warn(log_targets::tray, "cannot start the tray's task: {}", task.error().message());
}

void TrayMenu::patch(json::Value patch) const {
  spawn("kestrival-tray", [menu = *this, patch = std::move(patch)]() mutable {
    auto committed = menu.engine_->patch_config(std::move(patch));
    if (committed) return;  // the engine's snapshot event sets the marks
    // The refused change is not in the engine's state, so this takes the clicked mark back before
    // the window opens to show the error.
    menu.sync(menu.engine_->tray_state());
    show_main_window(*menu.host_);
    menu.host_->emitter().emit_to(main_window, "kestrival:config-error",
                                  json::Value(committed.error()));
  });
}

void TrayMenu::action(std::string_view id) const {
  if (id == "open") {
    show_main_window(*host_);
  } else if (id == "quit") {
    host_->exit(0);
  } else if (id == "reconnect") {
    // Both calls share one task, so the connect starts only after the disconnect has returned.
    spawn("kestrival-tray", [engine = engine_] {
      engine->disconnect();
      engine->connect();
    });
  } else if (id == hud_id) {
    // The item's own mark is taken as the wanted setting, so it must already show the result of
    // the click. When it cannot be read, nothing is patched.
    if (auto checked = host_->tray().is_checked(hud_id)) {
      auto patch = json::Value::object();
      patch.add("show_hud_on_record", *checked);
      this->patch(std::move(patch));
    }
  } else if (id == wechat_id) {
    auto patch = json::Value::object();
    // Only the flag changes; the provider is left out of the patch.
    patch.add("wechat_dictation", true);
    this->patch(std::move(patch));
  } else {
    for (auto [mode, text] : mode_items) {
      // An id that matches no mode, such as the status line's, falls through the loop without
      // effect.
      if (mode != id || mode == wechat_id) continue;
      auto asr = json::Value::object();
      asr.add("provider", std::string(mode));
      auto patch = json::Value::object();
      // Cleared in the same patch as the provider is set: dictation_mode looks at this flag first,
      // so a provider chosen with the flag still on would not show as the current mode.
      patch.add("wechat_dictation", false);
      patch.add("asr", std::move(asr));
      this->patch(std::move(patch));
    }
  }
}

}  // namespace kestrival::shell
