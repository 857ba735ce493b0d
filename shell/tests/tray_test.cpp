/*
 * Checks the tray's two text helpers on tables, then drives an installed tray menu between two
 * fakes, one for the desktop and one for the engine. A menu test installs the menu with a first
 * state, clicks entries by id, and compares the engine's recorded calls and the host's marks,
 * windows and events with what it expects. The tests poll for the engine's calls instead of
 * reading them right after a click, and the recording engine guards its state with a mutex.
 */
#include "kestrival/shell/tray.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fake_host.hpp"
#include "kestrival/shell/icons.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::shell {
namespace {

using core::config::AppConfig;
using core::engine::ConnectionStatus;

// The percentage appears only for Recording and Connected; the other statuses drop it even when a
// battery level is known. A level of 0 is still shown as 0%, so an absent level must stay distinct
// from zero.
TEST(TrayStatusText, LabelTable) {
  struct Case {
    ConnectionStatus status;
    std::optional<unsigned> battery;
    const char* expect;
  };
  const Case cases[] = {
      {ConnectionStatus::Recording, 80, "鼠标 · 录音中 · 80%"},
      {ConnectionStatus::Connected, 100, "鼠标 · 已连接 · 100%"},
      {ConnectionStatus::Connected, 0, "鼠标 · 已连接 · 0%"},
      {ConnectionStatus::Connected, std::nullopt, "鼠标 · 已连接"},
      {ConnectionStatus::Connecting, 55, "鼠标 · 连接中"},
      {ConnectionStatus::Ota, 55, "鼠标 · 固件更新中"},
      {ConnectionStatus::Disconnected, 55, "鼠标 · 未连接"},
      {ConnectionStatus::Checking, 55, "鼠标 · 未连接"},
      {ConnectionStatus::Disconnected, std::nullopt, "鼠标 · 未连接"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_text({.connection_status = c.status, .battery_percent = c.battery}), c.expect);
  }
}

// The wechat flag is decided first: with it on, even a Disabled provider gives "wechat". The
// provider's own name comes out only with the flag off.
TEST(TrayDictationMode, WechatWinsOverTheProvider) {
  struct Case {
    bool wechat;
    asr::AsrProvider provider;
    const char* expect;
  };
  const Case cases[] = {
      {true, asr::AsrProvider::OpenAiCompatible, "wechat"},
      {true, asr::AsrProvider::Disabled, "wechat"},
      {false, asr::AsrProvider::LocalSenseVoice, "local_sense_voice"},
      {false, asr::AsrProvider::OpenAiCompatible, "open_ai_compatible"},
      {false, asr::AsrProvider::Disabled, "disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    AppConfig config;
    config.wechat_dictation = c.wechat;
    config.asr.provider = c.provider;
    EXPECT_EQ(dictation_mode(config), c.expect);
  }
}

// An engine that records what the tray asked of it and answers patches as told.
class RecordingEngine final : public TrayEngine {
 public:
  // The call is recorded before the refusal is looked at, so a refused patch appears in calls()
  // too. A refusal, once set, holds for every later patch.
  Result<void, std::string> patch_config(json::Value patch) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("patch " + json::to_string(patch));
    if (refusal_) return fail(*refusal_);
    return {};
  }
  void disconnect() override { record("disconnect"); }
  void connect() override { record("connect"); }
  TrayState tray_state() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("snapshot");
    return stored_;
  }
  void refuse(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  void store(TrayState state) {
    std::lock_guard lock(mutex_);
    stored_ = std::move(state);
  }
  // Returns a copy taken under the lock, so a test can walk the list while further calls are being
  // added.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Takes the lock itself. patch_config and tray_state already hold mutex_ when they add their
  // entry, so they must not go through here: std::mutex cannot be locked twice by one thread.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> refusal_;
  TrayState stored_;
};

// In the order of the submenu's entries, which the install test compares by index; checked_modes()
// reports in this order as well.
const char* const mode_ids[] = {"local_sense_voice", "open_ai_compatible", "wechat", "disabled"};

class TrayMenuTest : public testing::Test {
 protected:
  TrayMenuTest() {
    // The main window starts minimized so that the tests can see it being brought back.
    host.add_window("main", {.minimized = true});
    host.add_window("hud", {});
  }
  // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. Most
  // tests drop the returned menu at once, so clicks must go on working without it.
  TrayMenu install(const TrayState& first) {
    auto menu = TrayMenu::install(host, engine, first);
    EXPECT_TRUE(menu.has_value());
    return *menu;
  }
  std::vector<std::string> checked_modes() {
    std::vector<std::string> checked;
    for (auto id : mode_ids)
      if (host.tray_checked(id)) checked.emplace_back(id);
    return checked;
  }
  bool engine_called(std::string_view call) {
    return testkit::eventually([&] {
      for (const auto& c : engine.calls())
        if (c == call) return true;
      return false;
    });
  }
  FakeHost host;
  RecordingEngine engine;
  TrayState connected{ConnectionStatus::Connected, 80, "open_ai_compatible", true};
};

// No sync is called here: the status text and the marks must already come from the state given to
// install.
TEST_F(TrayMenuTest, InstallsTheFixedMenuAlreadySynced) {
  install(connected);
  const auto& spec = host.tray_spec();
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->id, "kestrival-tray");
  EXPECT_EQ(spec->tooltip, "Kestrival 智能语音鼠标");
  EXPECT_TRUE(spec->icon_is_template);
  EXPECT_TRUE(spec->menu_on_left_click);
  EXPECT_EQ(spec->icon_width, 36);
  EXPECT_EQ(spec->icon_rgba.size(), 36U * 36U * 4U);
  using Kind = TrayEntry::Kind;
  struct Row {
    Kind kind;
    const char* id;
    const char* text;
    bool enabled;
  };
  const Row rows[] = {{Kind::Item, "status", "鼠标 · 已连接 · 80%", false},
                      {Kind::Submenu, "", "SW1 听写方式", true},
                      {Kind::Check, "hud", "录音时显示悬浮条", true},
                      {Kind::Separator, "", "", true},
                      {Kind::Item, "open", "打开 Kestrival 控制面板", true},
                      {Kind::Item, "reconnect", "重新连接鼠标", true},
                      {Kind::Item, "quit", "退出 Kestrival", true}};
  // Fatal on purpose, since the loop below indexes the menu by the expected rows.
  ASSERT_EQ(spec->menu.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spec->menu[i].kind, rows[i].kind);
    EXPECT_EQ(spec->menu[i].id, rows[i].id);
    EXPECT_EQ(spec->menu[i].text, rows[i].text);
    EXPECT_EQ(spec->menu[i].enabled, rows[i].enabled);
  }
  const char* const texts[] = {"本地离线识别", "云端识别", "微信输入法", "仅保存录音"};
  const auto& modes = spec->menu[1].children;
  ASSERT_EQ(modes.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(modes[i].kind, Kind::Check);
    EXPECT_EQ(modes[i].id, mode_ids[i]);
    EXPECT_EQ(modes[i].text, texts[i]);
  }
  EXPECT_EQ(checked_modes(), (std::vector<std::string>{"open_ai_compatible"}));
  EXPECT_TRUE(host.tray_checked("hud"));
}

TEST_F(TrayMenuTest, AFailedInstallIsTheHostsError) {
  host.fail_on("tray.install");
  auto menu = TrayMenu::install(host, engine, connected);
  ASSERT_FALSE(menu.has_value());
  EXPECT_EQ(menu.error(), "tray.install failed");
}

// Each state passed in turns the hud mark off, though the menu was installed with it on, so sync
// has to clear marks as well as set them.
TEST_F(TrayMenuTest, SyncMarksExactlyOneModeAndRewritesEverything) {
  auto menu = install(connected);
  for (auto mode : mode_ids) {
    SCOPED_TRACE(mode);
    menu.sync({ConnectionStatus::Recording, 42, mode, false});
    EXPECT_EQ(checked_modes(), (std::vector<std::string>{mode}));
    EXPECT_FALSE(host.tray_checked("hud"));
    EXPECT_EQ(host.tray_text("status"), "鼠标 · 录音中 · 42%");
  }
  // The loop ended on "disabled" with the hud mark off, so both marks must really change here,
  // after the text setter has failed.
  host.fail_on("tray.set_text");
  menu.sync({ConnectionStatus::Disconnected, std::nullopt, "wechat", true});
  EXPECT_EQ(checked_modes(), (std::vector<std::string>{"wechat"})) << "a failed setter skips on";
  EXPECT_TRUE(host.tray_checked("hud"));
}

TEST_F(TrayMenuTest, ModeChoicesBecomePatches) {
  install(connected);
  struct Case {
    const char* id;
    const char* patch;
  };
  // Choosing wechat leaves the stored provider untouched. The other three modes must also switch
  // wechat off, because it would otherwise win over the provider they set.
  const Case cases[] = {
      {"wechat", R"(patch {"wechat_dictation":true})"},
      {"local_sense_voice",
       R"(patch {"wechat_dictation":false,"asr":{"provider":"local_sense_voice"}})"},
      {"open_ai_compatible",
       R"(patch {"wechat_dictation":false,"asr":{"provider":"open_ai_compatible"}})"},
      {"disabled", R"(patch {"wechat_dictation":false,"asr":{"provider":"disabled"}})"},
      // The menu has already toggled the mark off for this click.
      {"hud", R"(patch {"show_hud_on_record":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    host.click(c.id);
    EXPECT_TRUE(engine_called(c.patch));
  }
  // Accepted patches send the windows nothing; an event is expected only when a patch is refused.
  EXPECT_TRUE(host.events().empty());
}

TEST_F(TrayMenuTest, OpenQuitReconnectAndInertEntries) {
  install(connected);
  host.click("status");
  host.click("nonsense");
  EXPECT_TRUE(engine.calls().empty());
  host.clear_calls();
  host.click("open");
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  host.click("reconnect");
  // Waits for the second of the two calls; once "connect" is there, the list must hold the
  // disconnect before it.
  ASSERT_TRUE(engine_called("connect"));
  EXPECT_EQ(engine.calls(), (std::vector<std::string>{"disconnect", "connect"}));
  EXPECT_FALSE(host.exit_code().has_value());
  host.click("quit");
  EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(TrayMenuTest, AnUnreadableHudMarkPatchesNothing) {
  install(connected);
  host.fail_on("tray.is_checked");
  host.click("hud");
  // A patch that is not made cannot be waited for. This second click does make one, and after it
  // has arrived the total must still be one.
  host.click("wechat");
  ASSERT_TRUE(engine_called(R"(patch {"wechat_dictation":true})"));
  EXPECT_EQ(engine.calls().size(), 1U);
}

TEST_F(TrayMenuTest, ARefusedPatchRestoresTheMarksShowsMainAndTellsIt) {
  install(connected);
  engine.refuse("配置保存失败: disk full");
  // This is the state the tray gets when it asks for a snapshot after the refusal; the mark goes
  // back to "open_ai_compatible" from it.
  engine.store(connected);
  host.click("disabled");
  // The checks below read calls, marks and window state without waiting, so they count on the
  // event being sent after all of that is done.
  ASSERT_TRUE(testkit::eventually([&] { return !host.events().empty(); }));
  EXPECT_EQ(host.events(), (std::vector<FakeHost::Event>{
                               {"main", "kestrival:config-error", "配置保存失败: disk full"}}));
  EXPECT_EQ(engine.calls(),
            (std::vector<std::string>{
                R"(patch {"wechat_dictation":false,"asr":{"provider":"disabled"}})", "snapshot"}));
  EXPECT_EQ(checked_modes(), (std::vector<std::string>{"open_ai_compatible"}));
  EXPECT_TRUE(host.window("main").visible);
  EXPECT_TRUE(host.window("main").focused);
  EXPECT_FALSE(host.window("main").minimized);
}

}  // namespace
}  // namespace kestrival::shell
