// The desktop without native windows, through the shell's Host interfaces: its windows, the tray
// menu, the file dialog's answer, the icon, and what a watcher sees of each call.
#include "kestrival/shell/in_memory_desktop.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrival::shell {
namespace {

// A main window is added first, so each failure below comes from the unknown label "settings" and
// not from an empty desktop. The operations return different result types, so each lambda reduces
// its result to has_value(), which lets setters and queries share one table.
TEST(InMemoryDesktop, EveryWindowOperationFailsForAWindowThatIsNotThere) {
  InMemoryDesktop desktop;
  desktop.add_window(std::string(main_window), {.visible = true});
  Windows& windows = desktop.windows();
  EXPECT_FALSE(windows.exists("settings"));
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
  // The lambdas run only here. EXPECT lets the loop go on after a failure, and the trace names the
  // operation that caused it.
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(operation());
  }
}

TEST(InMemoryDesktop, TheTrayMenuIsStateFoundInSubmenusToo) {
  InMemoryDesktop desktop;
  Tray& tray = desktop.tray();
  EXPECT_FALSE(tray.set_text("status", "x")) << "no menu yet";
  TraySpec spec{.id = "kestrival-tray"};
  // "status" sits at the top level and "hud" one level down, so finding "hud" later proves that
  // the search enters submenus.
  spec.menu = {{.id = "status", .text = "未连接"},
               {.kind = TrayEntry::Kind::Submenu,
                .text = "设置",
                .children = {{.kind = TrayEntry::Kind::Check, .id = "hud", .checked = true}}}};
  ASSERT_TRUE(tray.install(std::move(spec)));
  EXPECT_TRUE(tray.set_text("status", "已连接"));
  EXPECT_EQ(tray.is_checked("hud"), true);
  ASSERT_TRUE(tray.set_checked("hud", false));
  // The result holds a value, and that value is false. A bare EXPECT_FALSE would test whether
  // there is a value at all, and so would not pass here.
  EXPECT_EQ(tray.is_checked("hud"), false);
  EXPECT_FALSE(tray.set_checked("status", true)) << "not a check item";
  // Here the result itself is empty: an entry that is not a check item has no checked state, which
  // differs from being unchecked.
  EXPECT_FALSE(tray.is_checked("status"));
  EXPECT_FALSE(tray.set_text("quit", "退出")) << "no such entry";
}

TEST(InMemoryDesktop, TheDialogAnswersWhatItWasToldLastAndTheIconTakesOnlyAnImage) {
  InMemoryDesktop desktop;
  // value() strips the host's result and leaves the optional path. No path is thus a successful
  // answer, not a failed call.
  const auto pick = [&] { return desktop.dialogs().pick_file("选择固件", {}).value(); };
  EXPECT_EQ(pick(), std::nullopt);
  desktop.answer_pick_file("/tmp/a b.bin");
  EXPECT_EQ(pick(), "/tmp/a b.bin");
  // Asking twice shows that an answer is kept until it is replaced, not used up by the first
  // dialog.
  EXPECT_EQ(pick(), "/tmp/a b.bin");
  desktop.answer_pick_file(std::nullopt);
  EXPECT_EQ(pick(), std::nullopt);

  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  EXPECT_TRUE(desktop.app_icon().set_application_icon(png));
  // Skipping one byte leaves eight of the nine, starting at 'P', so the data no longer begins as
  // an image must.
  EXPECT_FALSE(desktop.app_icon().set_application_icon(std::span(png).subspan(1)));
  // One inner vector with all nine bytes: the rejected data left no record.
  EXPECT_EQ(desktop.recorded_icon().icons(),
            (std::vector<std::vector<std::uint8_t>>{{std::begin(png), std::end(png)}}));
}

struct Watched {
  std::string operation;
  std::string call;
  // Comparing both fields lets a whole list of calls be checked with one EXPECT_EQ.
  bool operator==(const Watched&) const = default;
};

// A watcher that sees every call and refuses those of one operation.
struct Watch {
  // The returned function keeps a pointer to this Watch, so the Watch must stay in place for as
  // long as the desktop may call it. The tests declare it before the desktop, which makes it the
  // last of the two to be destroyed.
  InMemoryDesktop::Watcher watcher() {
    return [this](std::string_view operation, std::string call) -> HostResult<void> {
      // Recording comes before the refusal check, so refused calls appear in the list too.
      seen.push_back({std::string(operation), std::move(call)});
      if (operation == refused) return fail(std::string("refused"));
      return {};
    };
  }
  std::vector<Watched> seen;
  // Compared with the operation's name, not the call's full text. It is read at each call, so a
  // test can change it between calls; a new name replaces the previous one.
  std::string refused;
};

TEST(InMemoryDesktop, AWatcherSeesEachCallAsTextBeforeItIsCarriedOut) {
  Watch watch;
  InMemoryDesktop desktop(watch.watcher());
  desktop.add_window(std::string(hud_window), {});
  Windows& windows = desktop.windows();
  Tray& tray = desktop.tray();
  const struct {
    std::function<bool()> call;
    // The expected text fixes the format: window switches read "on" or "off", a tray check reads
    // "true", a position is "x,y" as in "634,708", and a background color is left out.
    Watched watched;
  } cases[] = {
      {[&] { return windows.show("hud").has_value(); }, {"show", "show hud"}},
      {[&] { return windows.set_shadow("hud", false).has_value(); },
       {"set_shadow", "set_shadow hud off"}},
      {[&] { return windows.set_always_on_top("hud", true).has_value(); },
       {"set_always_on_top", "set_always_on_top hud on"}},
      {[&] { return windows.set_background_color("hud", {}).has_value(); },
       {"set_background_color", "set_background_color hud"}},
      {[&] {
         return windows.set_position("hud", {634, 708}).has_value();
       },
       {"set_position", "set_position hud 634,708"}},
      {[&] { return windows.is_visible("hud").has_value(); }, {"is_visible", "is_visible hud"}},
      {[&] { return windows.current_monitor("hud").has_value(); },
       {"current_monitor", "current_monitor hud"}},
      {[&] { return windows.primary_monitor().has_value(); },
       {"primary_monitor", "primary_monitor"}},
      {[&] { return windows.cursor_position().has_value(); },
       {"cursor_position", "cursor_position"}},
      {[&] {
         TraySpec spec{.id = "kestrival-tray"};
         spec.menu = {{.kind = TrayEntry::Kind::Check, .id = "hud", .text = "悬浮条"}};
         return tray.install(std::move(spec)).has_value();
       },
       {"tray.install", "tray.install kestrival-tray"}},
      {[&] { return tray.set_text("hud", "录音时显示").has_value(); },
       {"tray.set_text", "tray.set_text hud 录音时显示"}},
      {[&] { return tray.set_checked("hud", true).has_value(); },
       {"tray.set_checked", "tray.set_checked hud true"}},
      {[&] { return tray.is_checked("hud").has_value(); },
       {"tray.is_checked", "tray.is_checked hud"}},
      {[&] { return desktop.dialogs().pick_file("选择固件", {}).has_value(); },
       {"pick_file", "pick_file 选择固件"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.watched.call);
    watch.seen.clear();
    EXPECT_TRUE(c.call());
    // Because the list was just cleared, a one-element vector also catches a call reported twice
    // or not at all.
    EXPECT_EQ(watch.seen, std::vector<Watched>{c.watched});
  }
  watch.seen.clear();
  EXPECT_TRUE(windows.exists("hud"));
  EXPECT_TRUE(watch.seen.empty()) << "asking whether a window exists is no call";
}

TEST(InMemoryDesktop, ACallTheWatcherRefusesFailsWithItsErrorAndChangesNothing) {
  Watch watch;
  InMemoryDesktop desktop(watch.watcher());
  // The starting position differs from the {634, 708} requested later, so a move that slipped
  // through would show.
  desktop.add_window(std::string(hud_window), {.position = {1, 2}});
  Windows& windows = desktop.windows();
  Tray& tray = desktop.tray();
  TraySpec spec{.id = "kestrival-tray"};
  spec.menu = {{.id = "status", .text = "未连接"}};
  // Installed while nothing is refused, since this call passes through the watcher as well.
  ASSERT_TRUE(tray.install(std::move(spec)));

  watch.refused = "show";
  const auto shown = windows.show("hud");
  // error() may only be read from a failed result, so the test stops here if the call succeeded.
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "refused");
  EXPECT_FALSE(desktop.window("hud").visible);
  watch.refused = "set_position";
  EXPECT_FALSE(windows.set_position("hud", {634, 708}));
  // State is read from the desktop itself, not through the Windows interface whose calls are being
  // refused.
  EXPECT_EQ(desktop.window("hud").position, (Point{1, 2}));
  watch.refused = "position";
  // Queries can be refused as well, although they change nothing.
  EXPECT_FALSE(windows.position("hud"));
  watch.refused = "tray.set_text";
  EXPECT_FALSE(tray.set_text("status", "已连接"));
  EXPECT_EQ(desktop.tray_text("status"), "未连接");
  watch.refused = "pick_file";
  desktop.answer_pick_file("/tmp/a.bin");
  // Even with an answer waiting, the refused dialog fails outright instead of returning that path
  // or an empty choice.
  EXPECT_FALSE(desktop.dialogs().pick_file("选择固件", {}));

  // Setting a window's event handler cannot fail: the watcher only sees it.
  watch.refused = "on_window_event";
  // Drops the calls recorded so far, so that the comparison below sees only the registration.
  watch.seen.clear();
  std::vector<WindowEvent> events;
  // The handler refers to the local events vector, which is destroyed before the desktop, so no
  // event may be sent after this scope ends.
  windows.on_window_event("hud", [&](WindowEvent event) { events.push_back(event); });
  EXPECT_EQ(watch.seen, (std::vector<Watched>{{"on_window_event", "on_window_event hud"}}));
  desktop.send_window_event("hud", WindowEvent::ThemeChanged);
  // The event is there as soon as send_window_event returns, with no loop to run, which shows that
  // the handler was set despite the refusal.
  EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::ThemeChanged});
}

}  // namespace
}  // namespace kestrival::shell
