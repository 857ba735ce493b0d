// The loopback host's desktop, through the shell's Host interfaces only: the two windows as
// state on one monitor, the tray menu, the file dialog's answer and the icon.
#include "lib/in_memory_desktop.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrival::shell {
namespace {

TEST(InMemoryDesktop, MainIsShownHudHiddenAndBothKeepTheirState) {
  InMemoryDesktop desktop;
  Windows& windows = desktop.windows();
  EXPECT_EQ(windows.is_visible(main_window), true);
  EXPECT_EQ(windows.is_visible(hud_window), false);
  // The two windows swap their starting states, so a flag shared between them, or a call that did
  // nothing, would be noticed.
  ASSERT_TRUE(windows.show(hud_window));
  ASSERT_TRUE(windows.hide(main_window));
  EXPECT_EQ(windows.is_visible(hud_window), true);
  EXPECT_EQ(windows.is_visible(main_window), false);
  ASSERT_TRUE(windows.set_position(hud_window, {634, 708}));
  EXPECT_EQ(windows.position(hud_window), (Point{634, 708}));
  // Only the HUD was moved; the main window still has its starting position.
  EXPECT_EQ(windows.position(main_window), (Point{0, 0}));

  // Both rectangles are the same, so no panel takes room from the work area.
  const Monitor screen{"loopback", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};
  // One monitor has to answer all three questions: where the HUD is, which is the primary, and
  // which there are.
  EXPECT_EQ(windows.current_monitor(hud_window).value(), screen);
  EXPECT_EQ(windows.primary_monitor().value(), screen);
  EXPECT_EQ(windows.available_monitors().value(), std::vector<Monitor>{screen});
  // Only that there is a position is checked, not where it lies.
  EXPECT_TRUE(windows.cursor_position().has_value());
}

TEST(InMemoryDesktop, EveryWindowOperationFailsForAWindowThatIsNotThere) {
  InMemoryDesktop desktop;
  Windows& windows = desktop.windows();
  // Asked apart from the table, because exists() answers with a plain bool and has no error to
  // give.
  EXPECT_FALSE(windows.exists("settings"));
  // The operations return results of different types, some with a value and some without. Wrapping
  // each as a function that gives has_value() lets one loop run them all; a new window operation
  // needs its own row here.
  const std::pair<const char*, std::function<bool()>> operations[] = {
      {"show", [&] { return windows.show("settings").has_value(); }},
      {"hide", [&] { return windows.hide("settings").has_value(); }},
      {"unminimize", [&] { return windows.unminimize("settings").has_value(); }},
      {"focus", [&] { return windows.focus("settings").has_value(); }},
      {"is_visible", [&] { return windows.is_visible("settings").has_value(); }},
      {"set_shadow", [&] { return windows.set_shadow("settings", false).has_value(); }},
      {"set_background_color",
       [&] { return windows.set_background_color("settings", {}).has_value(); }},
      {"set_webview_background_color",
       [&] { return windows.set_webview_background_color("settings", {}).has_value(); }},
      {"set_always_on_top",
       [&] { return windows.set_always_on_top("settings", true).has_value(); }},
      {"set_visible_on_all_workspaces",
       [&] { return windows.set_visible_on_all_workspaces("settings", true).has_value(); }},
      {"set_position", [&] { return windows.set_position("settings", {}).has_value(); }},
      {"position", [&] { return windows.position("settings").has_value(); }},
      {"theme", [&] { return windows.theme("settings").has_value(); }},
      {"current_monitor", [&] { return windows.current_monitor("settings").has_value(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // False means that the operation gave an error; which error it was is not compared.
    EXPECT_FALSE(operation());
  }
}

TEST(InMemoryDesktop, TheTrayMenuIsStateFoundInSubmenusToo) {
  InMemoryDesktop desktop;
  Tray& tray = desktop.tray();
  // Entries come with install(), so before it no id can be found.
  EXPECT_FALSE(tray.set_text("status", "x")) << "no menu yet";
  TraySpec spec{.id = "kestrival-tray"};
  // "hud" lies one level down, in a submenu that has no id itself, so finding it takes a search
  // through the children. It starts checked, which gives the later change to false something to
  // show.
  spec.menu = {{.id = "status", .text = "未连接"},
               {.kind = TrayEntry::Kind::Submenu,
                .text = "设置",
                .children = {{.kind = TrayEntry::Kind::Check, .id = "hud", .checked = true}}}};
  // The spec is moved from, so from here on the menu is reached only through the tray.
  ASSERT_TRUE(tray.install(std::move(spec)));
  EXPECT_TRUE(tray.set_text("status", "已连接"));
  EXPECT_EQ(tray.is_checked("hud"), true);
  ASSERT_TRUE(tray.set_checked("hud", false));
  EXPECT_EQ(tray.is_checked("hud"), false);
  // "status" exists but is no Check entry, so both setting and reading its mark must fail, where
  // set_text on the same id succeeded.
  EXPECT_FALSE(tray.set_checked("status", true)) << "not a check item";
  EXPECT_FALSE(tray.is_checked("status"));
  EXPECT_FALSE(tray.set_text("quit", "退出")) << "no such entry";
}

TEST(InMemoryDesktop, TheDialogAnswersWhatItWasToldLastAndTheIconTakesOnlyAnImage) {
  InMemoryDesktop desktop;
  // value() takes the outer result, which must be a success even when no file is chosen; a
  // cancelled dialog is the empty optional inside it.
  const auto pick = [&] { return desktop.dialogs().pick_file("选择固件", {}).value(); };
  EXPECT_EQ(pick(), std::nullopt);
  desktop.answer_pick_file("/tmp/a b.bin");
  EXPECT_EQ(pick(), "/tmp/a b.bin");
  // Asked twice, since an answer stays until another replaces it and is not used up by the first
  // pick.
  EXPECT_EQ(pick(), "/tmp/a b.bin");
  desktop.answer_pick_file(std::nullopt);
  EXPECT_EQ(pick(), std::nullopt);

  // The eight bytes of the PNG signature and one more. No image data follows, yet it is accepted,
  // so the bytes are not decoded as a picture.
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  EXPECT_TRUE(desktop.app_icon().set_application_icon(png));
  // Dropping the first byte leaves 'P' in front, so the signature no longer matches and the icon
  // is refused.
  EXPECT_FALSE(desktop.app_icon().set_application_icon(std::span(png).subspan(1)));
}

}  // namespace
}  // namespace kestrival::shell
