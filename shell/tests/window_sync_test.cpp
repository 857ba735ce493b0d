/*
 * Checks where the HUD window is placed and when the HUD and main windows are shown, hidden or
 * brought forward. The first tests take the pure arithmetic: a position from a monitor's work area
 * and scale, and the monitor under a point. The others drive a FakeHost, which holds windows,
 * monitors and a cursor, records calls by name and can be told to fail an operation. Comparing
 * that record shows the order of steps and that a failing step does not stop those that do not
 * depend on it.
 */
#include "kestrival/shell/window_sync.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_host.hpp"

namespace kestrival::shell {
namespace {

Monitor monitor(std::string name, Rect bounds, Rect work, double scale) {
  return {std::move(name), bounds, work, scale};
}

TEST(HudPosition, WorkedChecksAndLimits) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Rect work;
    double scale;
    Point expect;
  };
  // Worked through: x is left + (width − 172 × scale) / 2, y is top + height − 52 × scale − 20 ×
  // scale. At scale 1.25 the lengths are 215, 65 and 25, giving x = 785 / 2 = 392 and y = 910. At
  // 100 high and scale 2 the offset would be 100 − 104 − 40 = −44, so 24 is used instead. Halving
  // −1 gives 0 and halving −3 gives −1, as C++ integer division does.
  const Case cases[] = {
      // 1440 wide at scale 1: (1440 − 172) / 2.
      {"scale 1, left 0, width 1440", {0, 25, 1440, 875}, 1.0, {634, 25 + 875 - 52 - 20}},
      // 900 high at scale 2: top + 900 − 104 − 40.
      {"900 high at scale 2", {0, 50, 2880, 900}, 2.0, {1268, 50 + 756}},
      {"100 high at scale 2: the top limit wins", {0, 50, 2880, 100}, 2.0, {1268, 50 + 24}},
      {"a monitor right of another", {1920, 0, 1280, 1024}, 1.0, {1920 + 554, 952}},
      {"fractional scale truncates each length",
       {0, 0, 1000, 1000},
       1.25,
       {(1000 - 215) / 2, 1000 - 65 - 25}},
      {"odd remainder truncates towards zero", {-1001, 0, 171, 500}, 1.0, {-1001 + 0, 428}},
      {"narrower than the HUD: negative half truncates towards zero",
       {0, 0, 169, 500},
       1.0,
       {-1, 428}},
      {"a scale that is no number counts as 0", {0, 0, 1000, 800}, nan, {500, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hud_position(monitor("m", c.work, c.work, c.scale)), c.expect);
  }
  // 52 × 1e12 is far beyond 32 bits, and converting such a double directly would be undefined; the
  // result stops at the type's limits instead.
  EXPECT_EQ(to_physical(52, 1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_physical(52, -1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_physical(172, 1.5), 258);
}

TEST(MonitorAt, HalfOpenBoundsInListOrder) {
  const std::vector<Monitor> monitors = {
      monitor("left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0),
      monitor("right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, 1.0),
      monitor("overlapping right", {1920, 0, 100, 100}, {1920, 0, 100, 100}, 1.0),
  };
  struct Case {
    Point cursor;
    const char* expect;  // empty: none
  };
  // The left and top edges belong to a monitor, the right and bottom ones do not: x = 1919 is
  // still left, 1920 is right, 3200 (1920 + 1280) is outside. {1950, 50} lies in two monitors and
  // the earlier in the list wins. {100, 1050} is below the left work area, which ends at 1040, but
  // within its bounds, and the bounds decide.
  const Case cases[] = {{{0, 0}, "left"},      {{1919, 1079}, "left"}, {{1920, 0}, "right"},
                        {{1950, 50}, "right"}, {{1920, 1080}, ""},     {{-1, 0}, ""},
                        {{3200, 10}, ""},      {{100, 1050}, "left"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cursor.x << "," << c.cursor.y);
    auto found = monitor_at(monitors, c.cursor);
    EXPECT_EQ(found ? found->name : std::string(), c.expect);
  }
}

// Two monitors side by side with different scales, the first of them primary; main is on the
// primary and the HUD on none.
class HudWindow : public testing::Test {
 protected:
  HudWindow() {
    host.set_monitors({monitor("primary", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 1.0),
                       monitor("second", {1440, 0, 2560, 1440}, {1440, 0, 2560, 1400}, 2.0)},
                      0);
    host.add_window("main", {.visible = true, .monitor = 0});
    host.add_window("hud", {});
  }
  FakeHost host;
};

TEST_F(HudWindow, TheCursorsMonitorFirstThenMainThenHudThenPrimary) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    Point cursor;
    std::optional<std::size_t> main_on, hud_on;
    Point expect;
  };
  const Point on_primary = {634, 828};
  // Comes to {2548, 1256}: 1440 + 1108, and 1400 − 144, which is above the limit of 24.
  const Point on_second = {1440 + (2560 - 344) / 2, std::max(24, 1400 - 104 - 40)};
  const Case cases[] = {
      {"cursor on the second monitor", {}, {2000, 700}, 0, {}, on_second},
      {"cursor off every monitor: main's", {}, {-5, -5}, 1, {}, on_second},
      {"cursor query fails: main's", {"cursor_position"}, {10, 10}, 1, {}, on_second},
      {"monitor list fails: main's", {"available_monitors"}, {10, 10}, 1, {}, on_second},
      {"main on none: hud's", {}, {-5, -5}, {}, 1, on_second},
      {"both windows' queries fail: primary", {"current_monitor"}, {-5, -5}, 1, 1, on_primary},
      {"none of the windows: primary", {}, {-5, -5}, {}, {}, on_primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so failures set for one do not carry over to the next.
    FakeHost fresh;
    fresh.set_monitors({monitor("primary", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 1.0),
                        monitor("second", {1440, 0, 2560, 1440}, {1440, 0, 2560, 1400}, 2.0)},
                       0);
    fresh.add_window("main", {.monitor = c.main_on});
    // {-1, -1} matches neither expected place, so a HUD that was never moved fails the check.
    fresh.add_window("hud", {.position = {-1, -1}, .monitor = c.hud_on});
    fresh.set_cursor(c.cursor);
    for (const auto& op : c.failing)
      fresh.fail_on(op);
    position_hud_window(fresh);
    EXPECT_EQ(fresh.window("hud").position, c.expect);
  }
}

TEST_F(HudWindow, NoMonitorAtAllLeavesItWhereItIs) {
  host.set_monitors({}, std::nullopt);
  host.add_window("hud", {.position = {7, 7}});
  position_hud_window(host);
  EXPECT_EQ(host.window("hud").position, (Point{7, 7}));
  // rfind with position 0 matches only at the start of the string, so this says no recorded call
  // begins with set_position.
  for (const auto& call : host.calls())
    EXPECT_NE(call.rfind("set_position", 0), 0U) << call;
}

TEST_F(HudWindow, ShownInPlaceWhenHiddenAndNeitherMovedNorShownAgainWhenVisible) {
  host.set_cursor({2000, 700});
  sync_hud_window(host, true);
  EXPECT_TRUE(host.window("hud").visible);
  auto calls = host.calls();
  ASSERT_GE(calls.size(), 2U);
  // Only the last two calls are compared, as choosing the monitor may add queries before them.
  EXPECT_EQ(calls[calls.size() - 2], "set_position hud 2548,1256") << "placed before it shows";
  EXPECT_EQ(calls.back(), "show hud");
  EXPECT_FALSE(host.window("hud").focused);

  host.clear_calls();
  host.set_cursor({10, 10});
  sync_hud_window(host, true);
  // The cursor is now on the other monitor, yet a visible HUD stays put: the visibility query is
  // the only call.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"is_visible hud"}));

  sync_hud_window(host, false);
  EXPECT_FALSE(host.window("hud").visible);
  host.clear_calls();
  sync_hud_window(host, false);
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"is_visible hud"}));
}

TEST_F(HudWindow, AFailedVisibilityQueryShowsButNeverHides) {
  host.add_window("hud", {.visible = true});
  host.fail_on("is_visible");
  // With its state unknown the window is left as it is when asked to hide, but show is still
  // called when asked to show, even though it is visible already.
  sync_hud_window(host, false);
  EXPECT_TRUE(host.window("hud").visible);
  sync_hud_window(host, true);
  EXPECT_EQ(host.calls().back(), "show hud");
}

TEST_F(HudWindow, WithoutTheWindowsNothingIsAsked) {
  FakeHost empty;
  sync_hud_window(empty, true);
  position_hud_window(empty);
  show_main_window(empty);
  // Not even a query may reach the host when the window is missing.
  EXPECT_TRUE(empty.calls().empty());
}

TEST_F(HudWindow, PreparedAsAnOverlayStepByStepPastFailures) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all = {
      "set_shadow hud off", "set_background_color hud", "set_webview_background_color hud",
      "set_always_on_top hud on", "set_visible_on_all_workspaces hud on"};
  // A failing call is still recorded, so most lists stay complete. The exception is
  // set_background_color: when it fails, the webview's background is not set either, while the
  // later steps go on.
  const Case cases[] = {
      {"", all},
      {"set_shadow", all},
      {"set_background_color",
       {"set_shadow hud off", "set_background_color hud", "set_always_on_top hud on",
        "set_visible_on_all_workspaces hud on"}},
      {"set_always_on_top", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeHost fresh;
    fresh.set_monitors({monitor("primary", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 1.0)}, 0);
    fresh.add_window("hud", {});
    if (*c.failing) fresh.fail_on(c.failing);
    prepare_hud_window(fresh);
    auto calls = fresh.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "set_position hud 634,828") << "placed last";
    // Keeps the set_ calls other than set_position, so queries made for the placement do not
    // matter to the comparison.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& call) {
                                 return call.rfind("set_", 0) != 0 ||
                                        call.rfind("set_position", 0) == 0;
                               }),
                calls.end());
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(fresh.window("hud").visible) << "it stays hidden";
  }
  FakeHost empty;
  prepare_hud_window(empty);
  EXPECT_TRUE(empty.calls().empty());
}

TEST_F(HudWindow, MainWindowComesForwardInOrderDespiteFailures) {
  host.add_window("main", {.minimized = true});
  host.fail_on("unminimize");
  show_main_window(host);
  // The failed unminimize is in the record as well, and show and focus still follow it.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(host.window("main").visible);
  EXPECT_TRUE(host.window("main").focused);
}

}  // namespace
}  // namespace kestrival::shell
